/*
 * Backs the setup card of one product: its name, connection, type, simulator switch, reset and
 * removal. show_product copies the state of product_ into the texts and lists that the card
 * displays, and the setters that change the product refresh these and then save. A change of type
 * builds a new product and goes through assign_product, which puts it in the old one's place
 * before the old one is removed. product_ may be null, which the methods that use it test first.
 * The card also owns the expanded box, which gives up its product when it is closed.
 */
#include "hudpanels/modules/product_setup_v2/product_setup.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "controllers/controller_base.h"
#include "devicemanager/devicemanager.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/modules/product_setup_modules/expanded_box_layout.h"
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/settings_menus.h"
#include "products/base_products.h"
#include "products/hs_product.h"
#include "products/product_class_lists.h"
#include "products/product_type.h"
#include "products/selected_device_manager.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <algorithm>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.product_setup");
    return logger;
}

const ProductClass *find_class(ProductClassName name)
{
    return ProductClass::find(QString::fromLatin1(name.data(), int(name.size())));
}

// Names are resolved to classes and compared by address. A name that find_class does not know
// gives null and so matches nothing.
template <typename List>
bool listed(const List &list, const ProductClass &cls)
{
    return std::any_of(list.begin(), list.end(), [&](ProductClassName n) { return find_class(n) == &cls; });
}

bool is_a(const HSProduct *product, const char *class_name)
{
    const ProductClass *cls = ProductClass::find(QString::fromLatin1(class_name));
    return product && cls && product->product_class().is_subclass_of(*cls);
}

} // namespace

ProductSetup::ProductSetup(HSProduct *product, DevicesTabPanel *menu, QObject *parent)
    : OperatorPanel(parent), menu_(menu), note_(new TransientStatus(this))
{
    if (GlobalSettings *settings = GlobalSettings::instance()) {
        connect(settings, &GlobalSettings::simulator_enabledChanged, this, &ProductSetup::simulator_enabled_changed);
        // Factory mode changes which types type_choices offers, so the lists are built again.
        connect(settings, &GlobalSettings::factory_modeChanged, this, [this] {
            rebuild_lines();
            rebuild_types();
            emit values_changed();
        });
    }
    // A master arm is refused here as in assign_product; the card is then left without a product.
    if (is_a(product, "MasterArm"))
        log()->warn("Invalid Type");
    else
        product_ = product;
    show_product();
}

ProductSetup::~ProductSetup() = default;

HSProduct *ProductSetup::product() const { return product_.data(); }
QObject *ProductSetup::product_object() const { return product_.data(); }
QObject *ProductSetup::expanded_box_object() const { return box_.get(); }

bool ProductSetup::expanded_enabled() const
{
    return product_ && !is_a(product_, "ProductHL") && !is_a(product_, "ProductHN2");
}

bool ProductSetup::simulator_enabled() const
{
    GlobalSettings *settings = GlobalSettings::instance();
    return settings && settings->simulator_enabled();
}

bool ProductSetup::factory_mode() const
{
    GlobalSettings *settings = GlobalSettings::instance();
    return settings && settings->factory_mode();
}

// set_type finds the class again by comparing this text, so the list and the search must share the
// format: code "A1" and name "Arm" give "A1 - Arm".
QString ProductSetup::type_text(const ProductClass &cls)
{
    return cls.product_code() + QStringLiteral(" - ") + cls.display_name();
}

// Goes through ALL_ARMS and then the alternatives, keeping their order. ALL_PRODUCTS leaves
// line_class null, which switches the line filter off, while a line that matches no class gives an
// empty list. Factory-only types are left out unless factory_mode is set.
std::vector<const ProductClass *> ProductSetup::type_choices(const QString &line, bool factory_mode)
{
    const ProductClass *line_class = nullptr;
    if (line != ALL_PRODUCTS) {
        for (ProductClassName name : PRODUCT_LINES)
            if (const ProductClass *cls = find_class(name); cls && cls->line_name() == line)
                line_class = cls;
        if (!line_class)
            return {};
    }
    std::vector<const ProductClass *> out;
    const auto offer = [&](ProductClassName name) {
        const ProductClass *cls = find_class(name);
        if (!cls || (!factory_mode && listed(FACTORY_ONLY_PRODUCT, *cls)))
            return;
        if (line_class && !cls->is_subclass_of(*line_class))
            return;
        out.push_back(cls);
    };
    for (ProductClassName name : ALL_ARMS)
        offer(name);
    for (ProductClassName name : ProductType::ALTERNATIVE)
        offer(name);
    return out;
}

// An arm on the simulator keeps its former connection as old_connection. That is the one the card
// shows and set_type hands to a new product, so the simulator's connection is not taken for the
// arm's own.
CommConnection *ProductSetup::real_connection() const
{
    if (!product_)
        return nullptr;
    CommConnection *c = product_->connection();
    if (auto *arm = dynamic_cast<ProductArm *>(product_.data()); arm && c && c->type() == CommType::SIMULATOR)
        return arm->old_connection();
    return c;
}

void ProductSetup::show_product()
{
    product_name_ = product_ ? product_->product_name() : QString();
    // Simulator connections are left out of the list, in line with set_port, which refuses them.
    port_list_.clear();
    for (const CommConnection *c : CommConnection::connections())
        if (c && c->type() != CommType::SIMULATOR)
            port_list_ << c->name;
    const CommConnection *c = real_connection();
    product_port_name_ = c ? c->name : QStringLiteral("NONE");
    type_ = product_ ? product_->display_string() : QString();
    rebuild_lines();
    rebuild_types();
    emit values_changed();
}

void ProductSetup::rebuild_lines()
{
    line_list_ = {ALL_PRODUCTS};
    for (ProductClassName name : PRODUCT_LINES)
        if (const ProductClass *cls = find_class(name))
            line_list_ << cls->line_name();
}

void ProductSetup::rebuild_types()
{
    class_list_.clear();
    for (const ProductClass *cls : type_choices(line_, factory_mode()))
        class_list_ << type_text(*cls);
}

void ProductSetup::refresh()
{
    show_product();
    // A closed box has been given a null product, so only an open one is refreshed.
    if (box_ && expanded_)
        box_->refresh();
}

void ProductSetup::on_shown()
{
    refresh();
    select_product();
}

void ProductSetup::on_hidden() { set_expanded(false); }

void ProductSetup::select_product()
{
    if (!product_)
        return;
    if (SelectedDeviceManager::instance)
        SelectedDeviceManager::instance->set_selected_device(product_);
    // The arm the operator chose is the one the 3D view's panels work on too.
    if (auto *arm = qobject_cast<ProductArm *>(product_.data()))
        arm_display::select_in_main_view(arm->visualisation.get());
}

void ProductSetup::save()
{
    // A saver that is not set counts as a failed save. The change itself stays in memory either
    // way.
    auto &saver = ProductSetupModule::saver();
    if (!saver || !saver())
        note_->show(QStringLiteral("The change is made but could not be saved: it is lost at the next start."),
                    TransientStatus::MAX_SHOWN);
}

void ProductSetup::set_product_name(const QString &name)
{
    if (!product_)
        return;
    // The trimmed text is what gets checked and stored: " Arm 2 " becomes "Arm 2", and a name of
    // blanks only is refused.
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) {
        note_->show(QStringLiteral("A product needs a name; the name was not changed."));
        return;
    }
    if (HSProduct *other = HSProduct::get_product_with_name(wanted); other && other != product_) {
        // The field keeps what was typed; the product keeps its name.
        product_name_ = name;
        emit values_changed();
        note_->show(QStringLiteral("Another product is named \"%1\"; the name was not changed.").arg(wanted));
        return;
    }
    product_->name.set(wanted);
    product_name_ = wanted;
    emit values_changed();
    if (menu_)
        menu_->update_icons_and_names();
    save();
}

void ProductSetup::set_port(const QString &connection_name)
{
    if (!product_)
        return;
    CommConnection *c = CommConnection::get_connection_with_name(connection_name);
    if (!c || c->type() == CommType::SIMULATOR) {
        note_->show(QStringLiteral("There is no connection \"%1\"; the product keeps its connection.").arg(connection_name));
        // Puts the displayed port back to the one the product still has.
        show_product();
        return;
    }
    product_->set_connection(c);
    show_product();
    save();
}

void ProductSetup::set_line(const QString &line)
{
    if (!line_list_.contains(line))
        return;
    line_ = line;
    rebuild_types();
    emit values_changed();
}

void ProductSetup::set_type(const QString &text)
{
    if (!product_)
        return;
    const ProductClass *chosen = nullptr;
    // Searches the same choices that the card offers, so a type hidden by the line or by factory
    // mode is refused like an unknown one.
    for (const ProductClass *cls : type_choices(line_, factory_mode()))
        if (type_text(*cls) == text)
            chosen = cls;
    if (!chosen) {
        note_->show(QStringLiteral("There is no product type \"%1\"; the product was not changed.").arg(text));
        return;
    }
    if (chosen == &product_->product_class())
        return;
    std::unique_ptr<HSProduct> made;
    try {
        // A throw leaves made null, so an exception and an empty result take the same way out
        // below.
        made = chosen->create();
    } catch (const std::exception &e) {
        log()->error("A {} could not be made: {}", chosen->name().toStdString(), e.what());
    }
    if (!made) {
        note_->show(QStringLiteral("A %1 could not be made; the product was not changed.").arg(text));
        return;
    }
    // Ownership passes from the unique_ptr to the Qt parent set on the next line.
    HSProduct *fresh = made.release();
    fresh->setParent(DeviceManager::owner());
    fresh->name.set(product_->product_name());
    if (CommConnection *c = real_connection())
        fresh->set_connection(c);
    assign_product(fresh);
}

// The order matters: product_ holds the new product and product_changed is sent before the old one
// is removed, so listeners can move over first. deleteLater keeps the old object alive until
// control is back in the event loop. When fresh is already the current product, the swap and the
// removal are skipped and the rest still runs.
void ProductSetup::assign_product(HSProduct *fresh)
{
    if (is_a(fresh, "MasterArm")) {
        log()->warn("Invalid Type");
        return;
    }
    QPointer<HSProduct> old = product_;
    if (old && old != fresh) {
        // The new product takes the old one's place in every logger that lists it, also while
        // recording, before the old one's removal takes it out of them.
        if (fresh)
            for (DataLogging *logger : DataLogging::instances())
                if (logger->lists(old))
                    logger->add_product(fresh);
        // The cast gives null when the new product is not an arm.
        HCController::replace_product(old, dynamic_cast<ProductArm *>(fresh));
        if (menu_ && fresh)
            menu_->replace_product(old, fresh);
    }
    product_ = fresh;
    emit product_changed();
    if (old && old != fresh) {
        old->remove_self();
        old->deleteLater();
    }
    show_product();
    if (menu_)
        menu_->update_icons_and_names();
    save();
    if (box_ && expanded_)
        box_->set_product(product_);
    // The new type may be one that has no expanded view, so an open box is closed again.
    if (!expanded_enabled())
        set_expanded(false);
    select_product();
}

void ProductSetup::set_simulator(bool on)
{
    SimulatorModeManager *manager = SimulatorModeManager::instance();
    if (!manager) {
        note_->show(QStringLiteral("The simulator is not available in this station."));
        return;
    }
    // The change is only started here as a task; the card follows it through
    // simulator_enabledChanged.
    if (on)
        hc_asyncio::create_task(manager->enable_simulator_mode(), "enable simulator mode");
    else
        hc_asyncio::create_task(manager->disable_simulator_mode(), "disable simulator mode");
}

// ANY_DEVICE addresses every board on the connection with one packet, which fits only when no
// other product uses that connection. An arm with ids 1, 2 and 3 gets one packet when alone there,
// but three, one for each id, when a second product shares the connection. Removed products do not
// count.
std::vector<int> ProductSetup::reset_targets(const HSProduct &product)
{
    const CommConnection *c = product.connection();
    const bool shared = std::any_of(HSProduct::instances().begin(), HSProduct::instances().end(), [&](HSProduct *other) {
        return other != &product && !other->removed() && other->connection() == c;
    });
    if (!shared)
        return {HSProduct::ANY_DEVICE};
    return product.device_ids;
}

void ProductSetup::soft_reset()
{
    if (!product_)
        return;
    CommConnection *c = product_->connection();
    if (!c) {
        note_->show(QStringLiteral("The product has no connection; nothing was reset."));
        return;
    }
    bool all_sent = true;
    const std::vector<int> targets = reset_targets(*product_);
    // send_packet stands before the &&, so a failure on one board does not keep the reset from the
    // next.
    for (int id : targets)
        all_sent = c->send_packet(id, int(PacketID::SYSTEM_RESET), PacketValue::ints({0}), false) && all_sent;
    if (!all_sent)
        note_->show(QStringLiteral("The reset could not be sent (sending is off or the link is down)."));
    else
        note_->show(targets.size() == 1 && targets.front() == HSProduct::ANY_DEVICE
                        ? QStringLiteral("Reset sent to every board on %1.").arg(c->name)
                        : QStringLiteral("Reset sent to the boards of %1.").arg(product_->product_name()));
}

// The box gives up the product before the product is removed, and product_ is null by the time
// product_changed is sent. deleteLater leaves the object valid for remove_product_icon, and menu
// is a local copy so that the last call reads no member of this card.
void ProductSetup::remove_product()
{
    QPointer<HSProduct> going = product_;
    if (!going)
        return;
    set_expanded(false);
    going->remove_self();
    product_ = nullptr;
    emit product_changed();
    save();
    QPointer<DevicesTabPanel> menu = menu_;
    going->deleteLater();
    // Last: the tab's removal may take this card with it.
    if (menu)
        menu->remove_product_icon(going);
}

// A request to open is turned into a close when the product has no expanded view. The box is made
// at the first opening and kept; closing only hands it a null product. Opening an open box
// refreshes it but sends no expanded_changed.
void ProductSetup::set_expanded(bool on)
{
    if (on && !expanded_enabled())
        on = false;
    if (on) {
        if (!box_)
            box_ = std::make_unique<ExpandedBoxLayout>(product_.data());
        else
            box_->set_product(product_.data());
        box_->refresh();
        // The box outlives each closing, so without UniqueConnection every opening would add one
        // more call of refresh for each product_reset.
        connect(box_.get(), &ExpandedBoxLayout::product_reset, this, &ProductSetup::refresh, Qt::UniqueConnection);
    } else if (box_) {
        box_->set_product(nullptr);
    }
    if (expanded_ == on)
        return;
    expanded_ = on;
    emit expanded_changed();
}

// The arguments are the product and then the menu; one that is absent or of another type becomes
// null. The menu is also passed as the Qt parent, so the panel is deleted along with it.
void register_product_setup()
{
    panel_registry::register_panel(QStringLiteral("ProductSetup"), QString::fromLatin1(ProductSetup::LAYOUT),
                                   [](const QVariantList &args) -> QObject * {
                                       auto *product = args.size() > 0 ? qobject_cast<HSProduct *>(args[0].value<QObject *>()) : nullptr;
                                       auto *menu = args.size() > 1 ? qobject_cast<DevicesTabPanel *>(args[1].value<QObject *>()) : nullptr;
                                       return new ProductSetup(product, menu, menu);
                                   });
}
