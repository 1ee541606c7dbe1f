/*
 * Holds the state behind the generator's modal and moves it between the view, the dialogs and
 * ConfigurationInterface. Opening makes an interface and starts a timer that appends the
 * interface's console text to text_; closing stops the timer and drops the interface. A chosen
 * workbook is parsed at once and refills the lists, while the picked product and versions stay
 * here until an output folder is chosen and generation starts. The dialogs are coroutines that may
 * finish after the modal has closed or been destroyed, so their answers test for both.
 */
#include "hudpanels/factory_modules/config_generator_panel.h"

#include "configurationgenerator/fileio.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

using configurationgenerator::ConfigurationInterface;

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory_modules.config_generator");
    return logger;
}

const QString &none()
{
    static const QString text = QString::fromLatin1(ConfigGenerator::NONE);
    return text;
}

// "None" stands for no choice.
QString chosen(const QString &selection)
{
    // "None" becomes an empty string, which is what generate_one tests for; any other text passes
    // unchanged.
    return selection == none() ? QString() : selection;
}

QStringList with_none(const QStringList &offered)
{
    return QStringList{none()} + offered;
}

} // namespace

ConfigGenerator::ConfigGenerator(QObject *parent)
    : QObject(parent), choose_file(filedialog::get_file_via_dialog), choose_folder(filedialog::get_folder_via_dialog),
      text_(start_text(false))
{
    // The timer is only prepared here; open() starts it.
    transfer_.setInterval(transfer_interval_ms);
    connect(&transfer_, &QTimer::timeout, this, &ConfigGenerator::transfer_console);
}

// A dialog coroutine still waiting holds its own copy of the alive_ pointer, so it can read this
// false after the object is gone and leave without touching a member.
ConfigGenerator::~ConfigGenerator()
{
    *alive_ = false;
}

// Only the wording is escaped. PROMPT is added after the escaping, so its bold tags still work as
// markup.
QString ConfigGenerator::start_text(bool after_close)
{
    const QString intro = QStringLiteral("This module has been developed to generate configuration files for ZVL products\n");
    const QString steps = QStringLiteral("[1] Select a product-line\n[2] Select a local master file\n[3] Select the "
                                         "electrical version\n[4] Select the mechanical version\n");
    const QString last = after_close ? QStringLiteral("[5] Generate configurations and select the output folder\n")
                                     : QStringLiteral("[5] Press generate and select the output folder\n");
    // The step numbers are text: their brackets are escaped so they never read as markup.
    return zvstyle_v3::escape_markup(intro + (after_close ? QStringLiteral("\n") : QString()) + steps + last)
           + QStringLiteral("\nConsole output\n") + QLatin1String(PROMPT);
}

void ConfigGenerator::on_layout()
{
    // A repeated layout call schedules no second opening.
    if (laid_out_)
        return;
    // Set before the delay runs out, so before_open() may open at once in the meantime; the timer
    // then finds the modal open and does nothing.
    laid_out_ = true;
    QPointer<ConfigGenerator> self(this);
    QTimer::singleShot(first_open_delay_ms, this, [self] {
        if (self && !self->is_open())
            self->open();
    });
}

void ConfigGenerator::open()
{
    // Assigning here destroys any interface left from before, so nothing parsed earlier carries
    // over.
    interface_ = std::make_unique<ConfigurationInterface>();
    // Read again because the static interval can change after construction.
    transfer_.setInterval(transfer_interval_ms);
    transfer_.start();
    // Only the product lines are fetched now; the other three lists are filled once a workbook has
    // been chosen.
    get_product_lines();
    emit open_changed();
}

void ConfigGenerator::close()
{
    transfer_.stop();
    // From here is_open() is false, so handlers of the signals below already see the closed state.
    // Console text not yet transferred goes with the interface.
    interface_.reset();
    text_ = start_text(true);
    product_lines_ = products_ = electrical_versions_ = mechanical_versions_ = QStringList{none()};
    reset_selections();
    emit text_changed();
    emit lists_changed();
    emit open_changed();
}

void ConfigGenerator::get_product_lines()
{
    // Without an interface the list is just "None", so the view still has an entry to show.
    product_lines_ = with_none(interface_ ? interface_->product_lines() : QStringList());
    emit lists_changed();
}

void ConfigGenerator::get_products()
{
    products_ = with_none(interface_ ? interface_->products_list() : QStringList());
    emit lists_changed();
}

void ConfigGenerator::get_electrical_versions()
{
    electrical_versions_ = with_none(interface_ ? interface_->electrical_versions_list() : QStringList());
    emit lists_changed();
}

void ConfigGenerator::get_mechanical_versions()
{
    mechanical_versions_ = with_none(interface_ ? interface_->mechanical_versions_list() : QStringList());
    emit lists_changed();
}

// Leaves product_line_ alone, so reading a workbook keeps the line picked before it.
void ConfigGenerator::reset_selections()
{
    product_ = electrical_version_ = mechanical_version_ = none();
    emit selection_changed();
}

void ConfigGenerator::select_product_line(const QString &line)
{
    product_line_ = line;
    if (interface_)
        interface_->reset();
    // A line that isn't on offer falls back to "None", after the interface has been reset all the
    // same.
    if (!product_lines_.contains(line))
        product_line_ = none();
    product_ = electrical_version_ = mechanical_version_ = none();
    // The old entries belonged to the previous line; these lists hold only "None" until they are
    // fetched again.
    products_ = electrical_versions_ = mechanical_versions_ = QStringList{none()};
    emit lists_changed();
    emit selection_changed();
}

// Like the two versions below, this reaches the interface only when generate_one() copies it
// there.
void ConfigGenerator::select_product(const QString &product)
{
    product_ = product;
    emit selection_changed();
}

void ConfigGenerator::select_electrical_version(const QString &version)
{
    electrical_version_ = version;
    emit selection_changed();
}

void ConfigGenerator::select_mechanical_version(const QString &version)
{
    mechanical_version_ = version;
    emit selection_changed();
}

// Empty when no folder was chosen yet or when it has since disappeared; the dialogs then get no
// dialog_id and no stored folder.
QString ConfigGenerator::start_folder() const
{
    return !last_folder_.isEmpty() && QFileInfo(last_folder_).isDir() ? last_folder_ : QString();
}

// Returns at once; the answer arrives later through local_file_chosen().
void ConfigGenerator::get_local_file_dialog()
{
    hc_asyncio::create_task(run_file_dialog(), "config generator file dialog");
}

void ConfigGenerator::get_save_folder_dialog(bool all)
{
    hc_asyncio::create_task(run_folder_dialog(all), "config generator folder dialog");
}

QCoro::Task<> ConfigGenerator::run_file_dialog()
{
    // Copied into the coroutine before the wait, because alive_ itself is a member and can't be
    // read once the object is destroyed.
    auto alive = alive_;
    filedialog::FileArgs args;
    args.title = QStringLiteral("Select a configuration file");
    args.extensions = {{QStringLiteral("XLSX"), {QStringLiteral("xlsx")}}};
    args.context = this;
    // The last output folder, when there is one, is where the operator looks next.
    if (const QString start = start_folder(); !start.isEmpty()) {
        args.dialog_id = QStringLiteral("config_generator_master_file");
        filedialog::store_folder(*args.dialog_id, start);
    }
    const std::optional<QString> path = co_await choose_file(args);
    // Must come before any use of a member after the wait.
    if (!*alive)
        co_return;
    local_file_chosen(path);
}

QCoro::Task<> ConfigGenerator::run_folder_dialog(bool all)
{
    auto alive = alive_;
    filedialog::FolderArgs args;
    args.title = QStringLiteral("Select destination save folder");
    args.context = this;
    if (const QString start = start_folder(); !start.isEmpty()) {
        args.dialog_id = QStringLiteral("config_generator_output_folder");
        filedialog::store_folder(*args.dialog_id, start);
    }
    const std::optional<QString> folder = co_await choose_folder(args);
    // The same test as in run_file_dialog(): the owner may have been destroyed while the dialog
    // was up.
    if (!*alive)
        co_return;
    save_folder_chosen(folder, all);
}

void ConfigGenerator::local_file_chosen(const std::optional<QString> &path)
{
    if (!path) {
        write(QStringLiteral("File select was canceled"));
        return;
    }
    // write() takes markup, so brackets in a file name have to be escaped here.
    write(QStringLiteral("Selected: ") + zvstyle_v3::escape_markup(*path));
    // The modal may have been closed while the dialog was up; the choice is then reported but not
    // parsed.
    if (!interface_)
        return;
    // The order matters: reset first, then the path, then the parser, and only then the lists,
    // which read the interface's state after parsing.
    interface_->reset();
    reset_selections();
    interface_->set_config_file_path(*path);
    interface_->start_config_parser();
    get_products();
    get_electrical_versions();
    get_mechanical_versions();
    // Shows the parser's messages now instead of at the next tick.
    transfer_console();
}

void ConfigGenerator::save_folder_chosen(const std::optional<QString> &folder, bool all)
{
    if (!folder) {
        write(QStringLiteral("Folder select was canceled"));
        return;
    }
    // Kept even if the modal has closed meanwhile, and close() doesn't clear it, so the next
    // dialog can start there.
    last_folder_ = *folder;
    if (!interface_)
        return;
    if (all)
        generate_all(*folder);
    else
        generate_one(*folder);
    transfer_console();
}

// Needs an open interface; save_folder_chosen() has tested for it.
void ConfigGenerator::generate_one(const QString &folder)
{
    ConfigurationInterface &gen = *interface_;
    const QString line = chosen(product_line_);
    gen.set_product_line(line);
    gen.set_product(chosen(product_));
    gen.set_electrical_version(chosen(electrical_version_));
    gen.set_mechanical_version(chosen(mechanical_version_));
    // Tests what the interface holds after the setters, so a choice of "None" shows up here as
    // empty.
    if (gen.configuration().product.isEmpty() || gen.configuration().electrical_version.isEmpty()
        || gen.configuration().mechanical_version.isEmpty()) {
        // The interface says what is missing.
        gen.generate_configuration(folder);
        return;
    }
    const auto target = configurationgenerator::single_configuration_folder(
        folder, line, gen.configuration().product, gen.configuration().mechanical_version,
        gen.configuration().electrical_version, gen.console());
    // No target means the folder name was refused, and nothing is generated.
    if (target)
        gen.generate_configuration(*target);
}

// Ignores the picked product and versions: 2 products, 3 electrical and 2 mechanical versions give
// 2 x 3 x 2 = 12 combinations, all under the one picked line.
void ConfigGenerator::generate_all(const QString &folder)
{
    ConfigurationInterface &gen = *interface_;
    // Taken from the interface, not from the lists shown, whose first entry "None" would otherwise
    // count as a product or version.
    const QStringList products = gen.products_list();
    const QStringList electrical = gen.electrical_versions_list();
    const QStringList mechanical = gen.mechanical_versions_list();
    if (products.isEmpty() || electrical.isEmpty() || mechanical.isEmpty()) {
        gen.console().print_cmd(QStringLiteral("Configuration file must be parsed first!"));
        return;
    }
    const QString line = chosen(product_line_);
    for (const QString &product : products)
        for (const QString &e : electrical)
            for (const QString &m : mechanical) {
                // Worked out before the setters, so a refused combination leaves the interface's
                // configuration as it was.
                const auto target =
                    configurationgenerator::combination_folder(folder, line, product, e, m, gen.console());
                // A refused name skips this combination only.
                if (!target)
                    continue;
                gen.set_product_line(line);
                gen.set_product(product);
                gen.set_electrical_version(e);
                gen.set_mechanical_version(m);
                gen.generate_configuration(*target);
            }
}

void ConfigGenerator::transfer_console()
{
    if (!interface_)
        return;
    const QString pending = interface_->console().get_print_string();
    // Without this an idle console would signal a change at every tick, 100 times a second at 10
    // ms.
    if (pending.isEmpty())
        return;
    // The generator's lines carry names from the workbook: escaped, with the prompt kept as markup.
    const QString prompt = QStringLiteral("\n") + QLatin1String(PROMPT);
    // Splitting at the prompt protects its tags: "a[1]", prompt, "b" becomes two parts, each is
    // escaped, and the join puts the unescaped prompt back between them.
    const QStringList parts = pending.split(prompt);
    QStringList escaped;
    for (const QString &part : parts)
        escaped << zvstyle_v3::escape_markup(part);
    text_ += escaped.join(prompt);
    emit text_changed();
}

// Takes markup, so callers escape names first; the log gets the same escaped text. Ending with the
// prompt lets the next line follow it directly.
void ConfigGenerator::write(const QString &line)
{
    text_ += line + QStringLiteral("\n") + QLatin1String(PROMPT);
    emit text_changed();
    log()->info("{}", line.toStdString());
}

void ConfigGenerator::clear_console()
{
    text_ = QStringLiteral("\n") + QLatin1String(PROMPT);
    emit text_changed();
}

// ---- ConfigGeneratorPanel ----

ConfigGeneratorPanel::ConfigGeneratorPanel(QObject *parent)
    : FactoryModalTool([](QObject *owner) -> QObject * { return new ConfigGenerator(owner); }, Rebuild::Never, parent)
{
}

ConfigGenerator *ConfigGeneratorPanel::generator() const
{
    // Null when there is no modal or it is of another class, so callers test the result.
    return qobject_cast<ConfigGenerator *>(modal());
}

void ConfigGeneratorPanel::before_open()
{
    // The first opening waits for the layout; every later one opens at once.
    if (ConfigGenerator *g = generator(); g && g->laid_out())
        g->open();
}

void ConfigGeneratorPanel::after_close()
{
    // A panel hidden before its delayed first opening has nothing to close.
    if (ConfigGenerator *g = generator(); g && g->is_open())
        g->close();
}
