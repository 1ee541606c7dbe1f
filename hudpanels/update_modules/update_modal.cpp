/*
 * Drives the dialog that updates a product's boards from a chosen software bundle. A choice,
 * whether from the list, a finished download or a picked file, goes through choose() to examine(),
 * which matches files to board types and device ids and builds the runners; run() then awaits them
 * one after another. The tasks can outlive the dialog, so after a wait they test a QPointer, and a
 * cancellation token where they have one, before they touch it. A run locks out new choices and
 * closing, and a product that disappears meanwhile closes the dialog once the run has ended.
 */
#include "hudpanels/update_modules/update_modal.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/enum_table.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/update/update_modules/update_defines.h"
#include "HC_Core/update/update_modules/update_master_arm_705_serial.h"
#include "HC_Core/update/update_modules/update_morvic_708_703_serial.h"
#include "HC_Core/update/update_modules/morvic_update/onboard_steps.h"
#include "HC_Core/update/update_modules/morvic_update/update_morvic_708_703_udp.h"
#include "HC_Core/update/update_modules/morvic_update/update_morvic_zo2_udp.h"
#include "HC_Core/update/update_modules/update_velto_703_serial.h"
#include "asana_manager/web_request.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/update_modules/filehandler/remote_file_handler.h"
#include "products/hs_product.h"
#include "zvstyle_v3/zvapplication.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>

#include <algorithm>

using namespace update_defines;

namespace update_runners {

// Maps the runner names used in the update tables to constructors. The map is built on the first
// call and handed out by reference, so entries can be replaced or added; examine() skips a name it
// does not find here.
std::map<QString, Constructor> &table()
{
    static std::map<QString, Constructor> t{
        {QStringLiteral("UpdateMorvicZO2Udp"),
         [](HSProduct &p, UpdateSet s) { return std::make_unique<UpdateMorvicZO2Udp>(p, std::move(s)); }},
        {QStringLiteral("UpdateMorvic708703Udp"),
         [](HSProduct &p, UpdateSet s) { return std::make_unique<UpdateMorvic708703Udp>(p, std::move(s)); }},
        {QStringLiteral("UpdateMorvic708703Serial"),
         [](HSProduct &p, UpdateSet s) { return std::make_unique<UpdateMorvic708703Serial>(p, std::move(s)); }},
        {QStringLiteral("UpdateVelto703Serial"),
         [](HSProduct &p, UpdateSet s) { return std::make_unique<UpdateVelto703Serial>(p, std::move(s)); }},
        {QStringLiteral("UpdateMasterArm705Serial"),
         [](HSProduct &p, UpdateSet s) { return std::make_unique<UpdateMasterArm705Serial>(p, std::move(s)); }},
    };
    return t;
}

} // namespace update_runners

namespace {

const auto &log()
{
    static const auto logger = getLogger("update_modal");
    return logger;
}

// Compares names along the class lineage, so a product also matches the classes it descends from.
bool is_a(const HSProduct &product, const QString &class_name)
{
    for (const ProductClass *c : product.product_class().lineage())
        if (c->name() == class_name)
            return true;
    return false;
}

// "703" of "HS2_703": the part after the first "_" up to the next one.
QString board_code(const QString &type)
{
    return type.section(u'_', 1, 1);
}

QStringList all_types()
{
    QStringList out;
    for (const auto &[type, ids] : update_device_id_set())
        out << type;
    return out;
}

QString ids_text(const QList<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + u']';
}

} // namespace

QString UpdateModal::choice_instruction()
{
    return QStringLiteral("Please select an update folder. \"Show details\" to find out more  \n"
                          "  - Click \"Download\" to get the latest software. \n"
                          "  - Click \"Select file\" to explore folders on your PC. \n"
                          "  - Click the \"Drop-down\" to select stored updates.");
}

// The watch timer is only set up here. It starts in open(), since a dialog that is not open has
// nothing to close.
UpdateModal::UpdateModal(HSProduct *product, QObject *parent) : QObject(parent)
{
    choice_ = NONE;
    set_product(product);
    product_watch_.setInterval(PRODUCT_WATCH);
    connect(&product_watch_, &QTimer::timeout, this, &UpdateModal::watch_product);
}

// Cancelling tells the tasks still waiting that their results are unwanted. A run in progress
// holds its own references to the progress blocks, so its runners survive this destructor.
UpdateModal::~UpdateModal()
{
    examination_.cancel();
    download_.cancel();
    for (const auto &l : layouts_)
        l->clean();
}

// The first match decides. A product of none of these lines has no kind, and that empty value is
// passed on as it is to the cache lookup and the download.
std::optional<SoftwareTypes> UpdateModal::kind_for(const HSProduct &product)
{
    if (is_a(product, QStringLiteral("ProductLineMorvic")))
        return SoftwareTypes::HM_SOFTWARE_UPDATE;
    if (is_a(product, QStringLiteral("ProductVeltoArm")))
        return SoftwareTypes::HV_SOFTWARE_UPDATE;
    if (is_a(product, QStringLiteral("MasterArm")))
        return SoftwareTypes::MA_SOFTWARE_UPDATE;
    if (is_a(product, QStringLiteral("ProductLineZezuzovI")))
        return SoftwareTypes::HX_SOFTWARE_UPDATE;
    return std::nullopt;
}

// The connection is queued because a product signals destroyed() from inside its destructor. The
// dialog then closes from the event loop and not in the middle of that destruction.
void UpdateModal::set_product(HSProduct *product)
{
    product_ = product;
    kind_ = product ? kind_for(*product) : std::nullopt;
    if (product)
        connect(product, &QObject::destroyed, this, &UpdateModal::watch_product, Qt::QueuedConnection);
    emit product_changed();
}

QString UpdateModal::title() const
{
    if (!product_)
        return QStringLiteral("Update");
    return QStringLiteral("%1 Update - %2").arg(product_->display_name(), product_->product_name());
}

QList<QObject *> UpdateModal::progress_objects() const
{
    QList<QObject *> out;
    for (const auto &l : layouts_)
        out << l.get();
    return out;
}

// A product can be gone in two ways: its object was destroyed, or it still exists but is marked as
// removed. No signal is connected for the second, which is why open() also starts a timer.
bool UpdateModal::product_gone() const
{
    return !product_ || product_->removed();
}

// Called from the timer, from the product's destruction and from the steps that find the product
// missing. Repeated calls do no harm, since the first one clears open_.
void UpdateModal::watch_product()
{
    // A run holds the product until its runner returns; the run's own end closes the dialog then.
    if (!product_gone() || running_ || !open_)
        return;
    log()->info("The product of the update dialog went: the dialog closes");
    examination_.cancel();
    download_.cancel();
    // A cancelled download task returns without resetting this state, so it has to be done here.
    set_downloading(false);
    clean_panel();
    open_ = false;
    product_watch_.stop();
    view_.retire();
    emit closed();
}

// open_ is set first because watch_product() ignores a dialog that is not open. With it set, a
// product that went before the opening closes the dialog at once at the end of this method.
void UpdateModal::open()
{
    open_ = true;
    product_watch_.start();
    view_.show(this, layout_folder, QString::fromLatin1(LAYOUT));
    status_.add_persist_status(choice_instruction());
    update_firmware_list();
    if (product_gone())
        watch_product();
}

// The cached entries are replaced on each call, while the signal is sent only when the names
// differ. NONE goes to the end, so the list has an entry even with an empty cache.
void UpdateModal::update_firmware_list()
{
    cached_ = RemoteFileHandler::get_cached_software(kind_);
    QStringList list = cached_.keys();
    list << NONE;
    if (list != firmware_list_) {
        firmware_list_ = list;
        emit firmware_list_changed();
    }
}

// Like the setters below, it signals only a real change, so bindings are not evaluated again for
// the same value.
void UpdateModal::set_choice(const QString &name)
{
    if (choice_ == name)
        return;
    choice_ = name;
    emit choice_changed();
}

void UpdateModal::set_update_disabled(bool on)
{
    if (update_disabled_ == on)
        return;
    update_disabled_ = on;
    emit update_disabled_changed();
}

void UpdateModal::set_refresh_disable(bool on)
{
    if (refresh_disable_ == on)
        return;
    refresh_disable_ = on;
    emit refresh_disable_changed();
}

void UpdateModal::set_downloading(bool on)
{
    if (downloading_ == on)
        return;
    downloading_ = on;
    emit downloading_changed();
}

// The application's flag is written even when the dialog's own value is unchanged. _close_panel()
// reads that shared flag, so the two have to agree.
void UpdateModal::set_in_bootloader(bool on)
{
    if (bootloader_status_ != on) {
        bootloader_status_ = on;
        emit bootloader_status_changed();
    }
    ZVApplication::instance().set_bootloader_is_running(on);
}

// Cleaning comes before the release because a running update may hold further references: clearing
// the list alone would not destroy those blocks.
void UpdateModal::remove_layouts()
{
    for (const auto &l : layouts_)
        l->clean();
    layouts_.clear();
    emit progress_layouts_changed();
}

// Withdraws every block, including those of runners added before the failing one, so a bundle is
// offered completely or not at all.
void UpdateModal::update_initialization_error()
{
    init_error_ = true;
    remove_layouts();
}

// Turns a runner into a progress block and returns false when it reports an initialization error.
// The error arrives through the callback while the initial status is replayed and is passed on in
// init_error_, so that flag is cleared before the replay and read right after it. The new block
// joins the list only after this test, which is why the failure branch has to clean it separately.
bool UpdateModal::add_runner(std::unique_ptr<UpdateBase> runner, bool exclude_offered, bool bars_shown)
{
    init_error_ = false;
    auto layout = std::make_shared<UpdateProgressLayout>(std::move(runner), status_, product_.data(), exclude_offered, bars_shown);
    layout->replay_initial_status([this] { update_initialization_error(); });
    if (init_error_) {
        // The block with the error goes too: a runner that could not be made is never offered.
        layout->clean();
        init_error_ = false;
        return false;
    }
    layouts_.push_back(std::move(layout));
    emit progress_layouts_changed();
    return true;
}

// Update is enabled only with at least one block present. The choice itself is released in both
// cases, so that another bundle can be tried.
void UpdateModal::finish_examination()
{
    if (!layouts_.empty()) {
        status_.add_verbose_status(QStringLiteral("Updates enabled."));
        set_update_disabled(false);
        status_.add_temporary_status(START_INSTRUCTION);
    } else {
        status_.add_warning(QStringLiteral("No valid software files found."));
    }
    set_refresh_disable(false);
}

// Brings the dialog back to the state before a choice: Update disabled, no blocks, and the
// instruction shown again.
void UpdateModal::clean_panel()
{
    // The application's flag is cleared only if this dialog had set its own, so an update reported
    // from elsewhere keeps its mark.
    if (bootloader_status_)
        set_in_bootloader(false);
    set_update_disabled(true);
    status_.clear_persist_status();
    status_.set_intervention_required(false);
    status_.add_temporary_status(choice_instruction());
    remove_layouts();
}

// Refused during a run, as cleaning the panel would take away the blocks being updated. Otherwise
// the previous examination is cancelled first, so that it cannot add its runners to the new
// choice. The refresh stays disabled until the examination has a result or a return below releases
// it.
void UpdateModal::choose(const QString &name)
{
    if (running_)
        return;
    examination_.cancel();
    clean_panel();
    set_choice(name);
    set_refresh_disable(true);
    if (product_gone()) {
        watch_product();
        return;
    }
    if (name == NONE || !cached_.contains(name)) {
        status_.add_temporary_status(choice_instruction());
        set_refresh_disable(false);
        return;
    }
    QStringList files;
    try {
        files = file_handler_.file_path_handler(cached_.value(name)).second;
    } catch (const update_files::BadZipFile &) {
        status_.add_error(QStringLiteral("Bad Zip File"));
        set_refresh_disable(false);
        return;
    } catch (const std::exception &e) {
        status_.add_error(QString::fromStdString(e.what()));
        set_refresh_disable(false);
        return;
    }
    // A cancelled token stays cancelled, so the new task needs a fresh one. The old task keeps its
    // own copy and still sees that it was replaced.
    examination_ = hc::CancellationToken();
    hc_asyncio::create_task(examine(files, examination_), "update_examination");
}

// Works in three steps: match the files to the board types this product and connection allow, ask
// whether the accessory is present if a file is meant for it, and build one runner for each
// remaining set.
QCoro::Task<> UpdateModal::examine(QStringList files, hc::CancellationToken token)
{
    QPointer<UpdateModal> self(this);
    examining_ = true;
    init_error_ = false;
    // Its destructor runs on each way out of the coroutine, so none of the returns below has to
    // report the end itself.
    struct Done {
        QPointer<UpdateModal> self;
        hc::CancellationToken token;
        ~Done()
        {
            // A cancelled examination has a successor that reports instead.
            if (!self || token.cancelled())
                return;
            self->examining_ = false;
            emit self->examined();
        }
    } done{self, token};
    try {
        HSProduct *product = product_.data();
        if (!product || product->removed()) {
            watch_product();
            co_return;
        }
        // The first class of this list that the product descends from supplies the board types, so
        // the order decides for a product that descends from several of them.
        static const QStringList order{QStringLiteral("ProductMorvicArmKinematicsEngine"),
                                       QStringLiteral("ProductMorvicSingleRotate"), QStringLiteral("ProductMorvicArm"),
                                       QStringLiteral("ProductVeltoArm"), QStringLiteral("MasterArm")};
        QString product_class;
        for (const QString &c : order)
            if (is_a(*product, c)) {
                product_class = c;
                break;
            }
        // Without a known class nothing is allowed later on, and the examination ends with the
        // warning about missing software files.
        const QStringList product_types =
            product_class.isEmpty() ? QStringList() : product_update_sets().at(product_class);
        const bool second_line = product_types.contains(HS2_711_STR);

        CommConnection *link = product->connection();
        const CommType type = link ? link->type() : CommType::NONE;
        QString link_key;
        if (type == CommType::SERIAL)
            link_key = QStringLiteral("serial");
        else if (type == CommType::UDP)
            link_key = QStringLiteral("udp");
        std::vector<std::pair<QString, UpdateSet>> pairs;
        // No sets are built in this case, so finish_examination() adds its warning to this error
        // and releases the choice.
        if (link_key.isEmpty()) {
            const auto name = enum_name(type);
            status_.add_error(QStringLiteral("Connections of type %1 are not supported.")
                                  .arg(name ? QString::fromUtf8(name->data(), qsizetype(name->size())) : QStringLiteral("NONE")));
        } else {
            QStringList allowed;
            for (const QString &t : connection_update_sets().at(link_key))
                if (product_types.contains(t))
                    allowed << t;
            // The accessory with id 12 may be missing from the product's own ids. It is added here
            // so that the matching below can assign it, and the request further down decides
            // whether it stays.
            QList<int> ids(product->device_ids.begin(), product->device_ids.end());
            if (second_line && !ids.contains(12))
                ids << 12;
            const QStringList known = all_types();
            for (const RunnerEntry &entry : update_classes_set().at(link_key)) {
                QStringList types;
                for (const QString &t : entry.board_types)
                    if (allowed.contains(t))
                        types << t;
                if (types.isEmpty())
                    continue;
                QStringList names;
                for (const QString &f : files)
                    names << QFileInfo(f).fileName();
                status_.add_verbose_status(QStringLiteral("File list: ") + names.join(QStringLiteral(", ")));
                status_.add_verbose_status(QStringLiteral("Method list: ") + types.join(QStringLiteral(", ")));
                status_.add_verbose_status(QStringLiteral("Device list: ") + ids_text(ids));
                UpdateSet set;
                for (const QString &file : files) {
                    // The member's own name decides, never the folders it was extracted into.
                    const QString base = QFileInfo(file).fileName().toLower();
                    QStringList named;
                    // Full type names take precedence over the bare board code. With HS2_703 as a
                    // known type, "hs2_703_a.bin" belongs to that type alone, while a name that
                    // contains no full type, such as "fw_703.bin", is matched by the code 703.
                    for (const QString &k : known)
                        if (base.contains(k.toLower()))
                            named << k;
                    for (const QString &t : types) {
                        const bool match = named.isEmpty() ? base.contains(board_code(t).toLower()) : named.contains(t);
                        if (!match)
                            continue;
                        // Ids are compared by their low four bits. A type listed with 12 therefore
                        // also takes device 28, since 28 & 0xF is 12.
                        QSet<int> nibbles;
                        for (int id : update_device_id_set().at(t))
                            nibbles.insert(id & 0xF);
                        // The first file that matches a type is kept. A later one for the same
                        // type changes nothing, as its ids are already in the list.
                        auto it = set.find(t);
                        if (it == set.end())
                            it = set.emplace(t, std::make_pair(file, QList<int>())).first;
                        for (int id : ids)
                            if (nibbles.contains(id & 0xF) && !it->second.second.contains(id))
                                it->second.second << id;
                    }
                }
                if (!set.empty())
                    pairs.emplace_back(entry.runner, std::move(set));
            }
            // The accessory is asked for only when a file is meant for it, which spares other
            // bundles the wait.
            bool wants_accessory = false;
            for (const auto &[runner, set] : pairs)
                wants_accessory = wants_accessory || set.count(HS2_711_STR) > 0;
            if (second_line && wants_accessory) {
                bool answered = false;
                // Up to three requests are made, and a lost connection ends them early. Without a
                // reply the accessory's type is taken out of every set; a set left empty by this
                // is skipped when the runners are built.
                for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
                    CommConnection *l = product->connection();
                    if (!l)
                        break;
                    const RequestReply reply = co_await l->request(12, int(PacketID::DEVICE_ID), accessory_timeout_s, true);
                    if (!self || token.cancelled())
                        co_return;
                    answered = reply.status == RequestStatus::Reply;
                }
                if (!answered)
                    for (auto &[runner, set] : pairs)
                        set.erase(HS2_711_STR);
            }
        }
        if (!self || token.cancelled())
            co_return;
        // The wait for the accessory may have been long enough for the product to disappear, and
        // the constructors below need it.
        if (product_gone()) {
            watch_product();
            co_return;
        }
        for (auto &[runner_name, set] : pairs) {
            if (set.empty())
                continue;
            const auto maker = update_runners::table().find(runner_name);
            // An unknown runner name is only noted, and the other sets are still offered.
            if (maker == update_runners::table().end()) {
                status_.add_verbose_status(QStringLiteral("No runner \"%1\" in this station.").arg(runner_name));
                continue;
            }
            std::unique_ptr<UpdateBase> runner;
            try {
                runner = maker->second(*product, set);
            } catch (const std::exception &e) {
                status_.add_error(QString::fromStdString(e.what()));
                // Takes back the blocks of earlier sets as well, so that a partial update is not
                // offered.
                update_initialization_error();
                init_error_ = false;
                co_return;
            }
            const bool udp = type == CommType::UDP;
            const bool first_line = product_class == QLatin1String("ProductVeltoArm");
            // Excluding boards is offered on serial connections, except for the ProductVeltoArm
            // line, which also gets no progress bars.
            if (!add_runner(std::move(runner), !udp && !first_line, !first_line)) {
                // Nothing is offered; another bundle may be chosen.
                set_refresh_disable(false);
                co_return;
            }
        }
        finish_examination();
    } catch (const std::exception &e) {
        if (self) {
            status_.add_error(QString::fromStdString(e.what()));
            set_refresh_disable(false);
        }
    }
}

void UpdateModal::_run_update()
{
    if (update_disabled_ || running_)
        return;
    hc_asyncio::create_task(run(), "update_run");
}

// Returns true when each runner that is not excluded has finished. The conditions of _run_update()
// are tested again because this coroutine is also started by confirm_host_key().
QCoro::Task<bool> UpdateModal::run()
{
    if (update_disabled_ || running_ || layouts_.empty())
        co_return false;
    if (product_gone()) {
        watch_product();
        co_return false;
    }
    QPointer<UpdateModal> self(this);
    // A computer whose host key is not known is asked about first: nothing runs until the
    // operator confirmed its fingerprint (the runners refuse it as well).
    if (const QString host = computer_host(); !host.isEmpty()) {
        // Marks the dialog as running during the key check too, so that no choice, second start or
        // closing gets in while the answer is awaited.
        running_ = true;
        set_update_disabled(true);
        auto checking = host_keys_.check(host);
        const QString refused = co_await checking;
        if (!self)
            co_return false;
        // Released before the result is looked at: a refusal has to leave the dialog usable, and
        // watch_product() does nothing while a run is marked.
        running_ = false;
        if (!refused.isEmpty()) {
            status_.add_error(refused);
            // Waiting for the operator's answer to the question, if one is asked.
            set_update_disabled(host_keys_.asking());
            co_return false;
        }
        // The product may have disappeared during the key check, before any runner was started.
        if (product_gone()) {
            set_update_disabled(false);
            watch_product();
            co_return false;
        }
    }
    running_ = true;
    set_update_disabled(true);
    set_in_bootloader(true);
    // The runners live until the run ends, whatever happens to the dialog meanwhile.
    const std::vector<std::shared_ptr<UpdateProgressLayout>> layouts = layouts_;
    bool ok = true;
    // Strictly one after another, and the first runner that does not finish ends the run. An
    // exception counts as not finished, because the flag is set only by a returned result.
    for (const auto &layout : layouts) {
        if (layout->all_excluded())
            continue;
        bool finished = false;
        try {
            finished = co_await layout->runner().update();
        } catch (const std::exception &e) {
            if (self)
                self->status_.add_error(QString::fromStdString(e.what()));
        }
        if (!finished) {
            ok = false;
            break;
        }
        // A product removed during a runner ends the run before the next one touches it.
        if (!self || self->product_gone()) {
            ok = false;
            break;
        }
    }
    if (!self) {
        // The dialog is gone, so its setter cannot be used. The application's flag is cleared
        // directly, or it would go on reporting an update.
        ZVApplication::instance().set_bootloader_is_running(false);
        co_return ok;
    }
    set_in_bootloader(false);
    status_.set_intervention_required(false);
    // Update stays disabled after success and failure alike. Choosing a bundle again builds new
    // runners and enables it.
    set_update_disabled(true);
    // Must come before the product test, since watch_product() leaves a running dialog open.
    running_ = false;
    if (product_gone())
        watch_product();
    co_return ok;
}

// Gives the host whose key has to be checked, or an empty text when no included runner is one of
// the two UDP types. run() then goes on without a key check.
QString UpdateModal::computer_host() const
{
    if (!product_)
        return {};
    for (const auto &layout : layouts_) {
        if (layout->all_excluded())
            continue;
        UpdateBase &runner = layout->runner();
        if (dynamic_cast<UpdateMorvicZO2Udp *>(&runner) || dynamic_cast<UpdateMorvic708703Udp *>(&runner))
            return morvic_update::computer_host(*product_);
    }
    return {};
}

void UpdateModal::trust_host_key()
{
    // The pointer is passed as a parameter and not captured: parameters are copied into the
    // coroutine, while captures would live in the lambda object, which is gone after this
    // statement.
    hc_asyncio::create_task([](QPointer<UpdateModal> self) -> QCoro::Task<> {
        if (self)
            co_await self->confirm_host_key();
    }(QPointer<UpdateModal>(this)),
                            "update_trust_host_key");
}

// An empty text means there is nothing to report. After a refusal Update becomes available again
// if there are blocks, and pressing it checks the host once more.
void UpdateModal::refuse_host_key()
{
    const QString text = host_keys_.refuse();
    if (text.isEmpty())
        return;
    status_.add_error(text);
    set_update_disabled(layouts_.empty());
}

QCoro::Task<bool> UpdateModal::confirm_host_key()
{
    if (!host_keys_.asking())
        co_return false;
    QPointer<UpdateModal> self(this);
    auto trusting = host_keys_.confirm();
    const QString refused = co_await trusting;
    if (!self)
        co_return false;
    if (!refused.isEmpty()) {
        status_.add_error(refused);
        set_update_disabled(layouts_.empty());
        co_return false;
    }
    status_.add_verbose_status(QStringLiteral("The host key of the on-board computer is trusted."));
    // Has to happen before run(), which returns false at once while Update is disabled.
    set_update_disabled(layouts_.empty());
    auto running = run();
    co_return co_await running;
}

void UpdateModal::download()
{
    if (downloading_)
        return;
    download_.cancel();
    // The task receives a copy of this new token, through which cancel_download() and the closing
    // of the dialog can reach it.
    download_ = hc::CancellationToken();
    hc_asyncio::create_task(download_task(download_), "update_bundle_download");
}

QCoro::Task<> UpdateModal::download_task(hc::CancellationToken token)
{
    QPointer<UpdateModal> self(this);
    set_downloading(true);
    download_file_.clear();
    std::pair<QString, QString> got;
    // Named, not a temporary of the co_await expression (which this compiler may destroy twice).
    RemoteFileHandler::Progress progress = [self](const QString &path, qint64 received, qint64 total) {
        // Without a known total no percentage can be given, and the file path is not remembered
        // either, so a cancel then has no file to report.
        if (!self || total <= 0)
            return;
        self->download_file_ = path;
        // The blank in the format puts a space before a positive number: 1'310'720 of 5'242'880
        // bytes reads "Downloading 25.00 %".
        self->status_.add_temporary_status(QString::asprintf("Downloading% .2f %%", 100.0 * double(received) / double(total)));
    };
    try {
        auto task = RemoteFileHandler::download_software(kind_, progress, RemoteFileHandler::TIMEOUT, token);
        got = co_await std::move(task);
    } catch (const std::exception &e) {
        // Whoever cancelled has already reset the download state, so the resulting exception is
        // not shown as a failure.
        if (!self || token.cancelled())
            co_return;
        status_.add_error(QStringLiteral("Download failed. ") + QString::fromStdString(e.what()));
        set_downloading(false);
        co_return;
    }
    if (!self || token.cancelled())
        co_return;
    set_downloading(false);
    status_.add_temporary_status(QStringLiteral("Successfully downloaded ") + got.first);
    // The list is read again first, because choose() looks the name up in the cached entries and
    // would treat a new bundle as unknown.
    update_firmware_list();
    choose(got.first);
}

// The path is copied before the member is cleared, so a new download started within the half
// second cannot change which file is handled. The timer is bound to the dialog and does not fire
// once that is destroyed.
void UpdateModal::cancel_download()
{
    if (!downloading_)
        return;
    download_.cancel();
    set_downloading(false);
    const QString file = download_file_;
    download_file_.clear();
    QTimer::singleShot(500, this, [this, file] {
        if (file.isEmpty())
            return;
        status_.add_error(QStringLiteral("Download canceled. "));
        // The download wrote only its temporary file, which the cancel removed; a bundle of the
        // same name that was already complete in the cache stays.
        QFile::remove(web_request::partial_path(file));
    });
}

void UpdateModal::_select_update_file()
{
    hc_asyncio::create_task(select_task(), "update_select_file");
}

QCoro::Task<> UpdateModal::select_task()
{
    QPointer<UpdateModal> self(this);
    try {
        const QString name = co_await file_handler_.select_update_file();
        // An empty name means that no bundle was picked, and the current choice is left as it is.
        if (!self || name.isEmpty())
            co_return;
        update_firmware_list();
        choose(name);
    } catch (const std::exception &e) {
        // A task of the shell ends the station when it fails: a failed pick is only reported.
        if (self)
            status_.add_error(QString::fromStdString(e.what()));
    }
}

// Refused during a run, whose runners were built from cached files. Choosing NONE afterwards
// removes the blocks that refer to the deleted bundles.
void UpdateModal::clear_cached_updates()
{
    if (running_)
        return;
    LocalFileHandler::clear_cached_updates();
    update_firmware_list();
    choose(NONE);
}

// Returns false and changes nothing while this dialog runs or downloads, or while the
// application's flag reports an update from elsewhere. An examination does not prevent closing; it
// is cancelled.
bool UpdateModal::_close_panel()
{
    if (ZVApplication::instance().bootloader_is_running() || running_ || downloading_)
        return false;
    examination_.cancel();
    clean_panel();
    open_ = false;
    product_watch_.stop();
    view_.retire();
    emit closed();
    return true;
}
