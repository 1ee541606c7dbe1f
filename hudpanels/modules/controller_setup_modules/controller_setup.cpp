/*
 * Backs one controller's card in the controllers menu, for a serial or a USB HID master arm: its
 * name, port, type, paired slave arm and expandable settings box. Edits go to the controller
 * object, signals tell the card to reread, and save() then writes the devices file. Pairing is
 * read from the slave arms, not stored here, so lists and names are worked out afresh on each
 * call. While the card is shown, a timer repeats check() to pick up changes made elsewhere.
 */
#include "hudpanels/modules/controller_setup_modules/controller_setup.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "devicemanager/devicemanager.h"
#include "global_settings.h"
#include "hc_logging.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_hidmasterarm.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_masterarm.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/settings_menus.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"

#include <QTimer>

namespace {

const auto &log()
{
    static const auto logger = getLogger("controller_setup");
    return logger;
}

// Serves both as the text shown for no port or no arm and as the choice that clears one.
const QString NONE = QStringLiteral("NONE");

} // namespace

// Returns a reference, so a caller can put another function in place of the default one that
// writes the user settings.
std::function<bool()> &ControllerSetup::saver()
{
    static std::function<bool()> save = [] { return DeviceManager::save_user_settings(); };
    return save;
}

ControllerSetup::ControllerSetup(ControllerTabPanel *menu, const QString &type, QObject *controller, QObject *parent)
    : OperatorPanel(parent), menu_(menu), type_(type), controller_(controller), check_timer_(new QTimer(this)),
      note_(new TransientStatus(this))
{
    // Single shot and restarted by hand, so the first wait can differ from the later ones:
    // on_shown() starts it with FIRST_CHECK, and each check then sets CHECK_PERIOD.
    check_timer_->setSingleShot(true);
    connect(check_timer_, &QTimer::timeout, this, [this] {
        check();
        check_timer_->start(CHECK_PERIOD);
    });
    // Making the card already saves, so a controller just added is in the devices file before
    // anything is edited.
    update_types();
    save();
}

ControllerSetup::~ControllerSetup() = default;

MasterArm *ControllerSetup::master_arm() const { return qobject_cast<MasterArm *>(controller_.data()); }

HIDMasterArm *ControllerSetup::hid_master_arm() const { return qobject_cast<HIDMasterArm *>(controller_.data()); }

// Gives both kinds of master arm as their shared base, for comparison with an arm's paired master.
// Null once the controller is gone.
MasterArmLink *ControllerSetup::link() const
{
    if (MasterArm *m = master_arm())
        return m;
    if (HIDMasterArm *h = hid_master_arm())
        return h;
    return nullptr;
}

// A failed write does not undo the change: it stays in force for this run, and the operator is
// told it will not last.
void ControllerSetup::save()
{
    if (!saver()())
        note_->show(QStringLiteral("The devices file could not be written: this change is lost at the next start."),
                    TransientStatus::MAX_SHOWN);
}

bool ControllerSetup::factory_mode() const
{
    const GlobalSettings *settings = GlobalSettings::instance();
    return settings && settings->factory_mode();
}

void ControllerSetup::update_types()
{
    QStringList types{MASTER_ARM};
    const bool windows = menu_ && menu_->windows();
    // At most one USB HID master arm: the type is offered while none exists (or this is it).
    if ((windows && factory_mode() && HIDMasterArm::instances().empty()) || hid_master_arm())
        types << HID_MASTER_ARM;
    // Signals only on a real difference, so the repeated checks do not disturb the type selector.
    if (types != types_) {
        types_ = types;
        emit types_changed();
    }
}

std::vector<ProductArm *> ControllerSetup::slave_arms()
{
    std::vector<ProductArm *> out;
    for (HSProduct *p : ProductArm::instances())
        if (auto *arm = dynamic_cast<ProductArm *>(p); arm && !arm->removed() && arm->is_actuator())
            out.push_back(arm);
    return out;
}

// The pairing is looked up from the slave's side, and the first arm that names this master wins.
ProductArm *ControllerSetup::paired_slave() const
{
    MasterArmLink *l = link();
    // Needed because an unpaired arm's master is null: comparing it with a null link would report
    // a free arm as paired.
    if (!l)
        return nullptr;
    for (ProductArm *arm : slave_arms())
        if (arm->paired_master_arm() == l)
            return arm;
    return nullptr;
}

QString ControllerSetup::controller_name() const
{
    if (MasterArm *m = master_arm())
        return m->product_name();
    if (HIDMasterArm *h = hid_master_arm())
        return h->name();
    return {};
}

QString ControllerSetup::port_name() const
{
    MasterArm *m = master_arm();
    CommConnection *c = m ? m->connection() : nullptr;
    return c ? c->name : NONE;
}

// Simulator connections are left out here and refused in choose_port(), so the two must keep the
// same rule.
QStringList ControllerSetup::port_names() const
{
    QStringList out;
    for (CommConnection *c : CommConnection::connections())
        if (c->type() != CommType::SIMULATOR)
            out << c->name;
    return out;
}

QString ControllerSetup::target_name() const
{
    if (ProductArm *arm = paired_slave())
        return arm->product_name();
    // A USB HID master arm paired with nothing shows so; a serial one shows the first arm.
    if (hid_master_arm())
        return NONE;
    const auto arms = slave_arms();
    return arms.empty() ? NONE : arms.front()->product_name();
}

// Offers the arms that are free plus the one already paired here; arms held by another master are
// left out.
QStringList ControllerSetup::slave_names() const
{
    QStringList out{NONE};
    MasterArmLink *l = link();
    for (ProductArm *arm : slave_arms())
        if (arm->paired_master_arm() == nullptr || arm->paired_master_arm() == l)
            out << arm->product_name();
    return out;
}

void ControllerSetup::set_name(const QString &name)
{
    // A blank name is refused before anything changes. The signal is still sent, so the field goes
    // back to the stored name.
    if (name.trimmed().isEmpty()) {
        note_->show(QStringLiteral("A master arm needs a name."));
        emit controller_changed();
        return;
    }
    if (MasterArm *m = master_arm())
        m->name = name;
    else if (HIDMasterArm *h = hid_master_arm())
        h->set_name(name);
    else
        return;
    if (menu_)
        menu_->update_icons_and_names();
    emit controller_changed();
    save();
}

// NONE or a name that matches no port leaves `chosen` null, which disconnects the arm. If two
// ports share a name, the last one wins.
void ControllerSetup::choose_port(const QString &name)
{
    MasterArm *m = master_arm();
    if (!m)
        return;
    CommConnection *chosen = nullptr;
    for (CommConnection *c : CommConnection::connections())
        if (c->type() != CommType::SIMULATOR && c->name == name)
            chosen = c;
    if (chosen != m->connection())
        m->set_connection(chosen);
    emit controller_changed();
    save();
}

// Works on whatever controller_ holds now, so change_type() must switch controller_ before calling
// it.
void ControllerSetup::pair(ProductArm *arm)
{
    if (MasterArm *m = master_arm())
        m->set_product(arm);
    else if (HIDMasterArm *h = hid_master_arm())
        h->set_target_product(arm);
}

// Releases the old pairing before making the new one, so this master is not left on two arms.
// Going from arm A to B clears A in the loop and then pairs B; choosing A again skips the loop
// body and pairs A anew.
void ControllerSetup::choose_slave(const QString &name)
{
    MasterArmLink *l = link();
    if (!l)
        return;
    ProductArm *chosen = nullptr;
    for (ProductArm *arm : slave_arms())
        if (arm->product_name() == name && (arm->paired_master_arm() == nullptr || arm->paired_master_arm() == l))
            chosen = arm;
    // An unknown or taken name returns before any pairing is touched.
    if (!chosen && name != NONE) {
        note_->show(QStringLiteral("There is no free arm named \"%1\".").arg(name));
        return;
    }
    for (ProductArm *arm : slave_arms())
        if (arm->paired_master_arm() == l && arm != chosen) {
            // The HID arm drops its target and the slave drops its master, so both ends of the old
            // pairing are cleared.
            if (HIDMasterArm *h = hid_master_arm())
                h->set_target_product(nullptr);
            arm->set_paired_master_arm(nullptr);
        }
    if (chosen)
        pair(chosen);
    else if (MasterArm *m = master_arm())
        m->set_product(nullptr);
    emit controller_changed();
    emit lists_changed();
    save();
}

// Swaps the controller for one of the other type while keeping its slave arm. The replacement is
// made first, then the old boxes and controller go, then the tab is rekeyed and the slave paired
// again.
void ControllerSetup::change_type(const QString &type)
{
    if (type == type_ || !types_.contains(type))
        return;
    // Read while controller_ is still the old one; after the switch, paired_slave() would look for
    // the new controller's arm.
    ProductArm *slave = paired_slave();
    QObject *old = controller_;
    QObject *owner = DeviceManager::owner();
    QObject *made = nullptr;
    if (type == HID_MASTER_ARM) {
        HIDMasterArm *hid = DeviceManager::hid_master_arm_factory()(owner);
        // Nothing has been torn down yet, so returning here leaves the old controller working.
        if (!hid) {
            note_->show(QStringLiteral("The USB HID master arm could not be made; the type is unchanged."));
            return;
        }
        made = hid;
    } else {
        auto *master = new MasterArm();
        master->setParent(owner);
        made = master;
    }
    // The old controller goes: its boxes with it.
    show_box(false);
    // The boxes were built on the old controller's pointer, so they go before it is removed.
    // Clearing the pointers lets set_expanded() build a fresh box for the new one.
    delete serial_box_;
    serial_box_ = nullptr;
    delete hid_box_;
    hid_box_ = nullptr;
    expanded_ = false;
    if (auto *m = qobject_cast<MasterArm *>(old))
        m->remove_self();
    else if (auto *h = qobject_cast<HIDMasterArm *>(old))
        h->remove_self();
    type_ = type;
    controller_ = made;
    // The tab is moved to the new controller before the old one is destroyed, since a tab goes
    // when its controller does.
    if (menu_)
        menu_->rekey_controller_tab(old, type_, made);
    // Deletion waits for the event loop, so the old object outlives the calls and signals still in
    // progress here.
    if (old)
        old->deleteLater();
    if (slave && !slave->removed())
        pair(slave);
    update_types();
    emit expanded_changed();
    emit controller_changed();
    emit lists_changed();
    if (menu_)
        menu_->update_icons_and_names();
    save();
}

// Removes the controller with no replacement. controller_ is cleared before the save, so link()
// and the other lookups find nothing from then on.
void ControllerSetup::remove_self()
{
    QObject *old = controller_;
    show_box(false);
    if (auto *m = qobject_cast<MasterArm *>(old))
        m->remove_self();
    else if (auto *h = qobject_cast<HIDMasterArm *>(old))
        h->remove_self();
    controller_ = nullptr;
    // The tab follows its controller's destruction.
    if (old)
        old->deleteLater();
    save();
}

QObject *ControllerSetup::expanded_part() const
{
    if (!expanded_)
        return nullptr;
    return is_serial() ? static_cast<QObject *>(serial_box_) : static_cast<QObject *>(hid_box_);
}

QString ControllerSetup::expanded_layout() const
{
    if (!expanded_)
        return {};
    return QString::fromLatin1(is_serial() ? MasterArmSettingsBox::LAYOUT : HIDMasterArmSettingsBox::LAYOUT);
}

// The box is built on the first expansion and kept when collapsed, so opening it again reuses the
// same object. With no controller left, the request is ignored.
void ControllerSetup::set_expanded(bool on)
{
    if (on == expanded_)
        return;
    if (on) {
        if (MasterArm *m = master_arm()) {
            if (!serial_box_)
                serial_box_ = new MasterArmSettingsBox(m, this);
        } else if (HIDMasterArm *h = hid_master_arm()) {
            if (!hid_box_)
                hid_box_ = new HIDMasterArmSettingsBox(h, this);
        } else {
            return;
        }
    } else {
        show_box(false);
    }
    // Set before show_box(true), which shows a box only while expanded_ is true. A card expanded
    // while hidden gets its box shown later by on_shown().
    expanded_ = on;
    if (on && shown())
        show_box(true);
    emit expanded_changed();
}

// At most the box of the current type is shown; with `shown` false, any box that exists is hidden.
void ControllerSetup::show_box(bool shown)
{
    if (serial_box_)
        serial_box_->set_shown(shown && is_serial() && expanded_);
    if (hid_box_)
        hid_box_->set_shown(shown && !is_serial() && expanded_);
}

// The signals go out on every check, changed or not, because names, ports and pairings can change
// without this card being told.
void ControllerSetup::check()
{
    update_types();
    emit controller_changed();
    emit lists_changed();
}

void ControllerSetup::on_shown()
{
    check();
    check_timer_->start(FIRST_CHECK);
    show_box(true);
}

// With the timer stopped, a hidden card does no checks; on_shown() does one at once to catch up.
void ControllerSetup::on_hidden()
{
    check_timer_->stop();
    show_box(false);
}

void register_controller_setup()
{
    // The arguments are, in order, the menu, the type and the controller. Without a controller no
    // card is made. The menu also becomes the card's parent, so a card made without one has no
    // parent to delete it.
    panel_registry::register_panel(QStringLiteral("ControllerSetup"), QString::fromLatin1(ControllerSetup::LAYOUT),
                                   [](const QVariantList &args) -> QObject * {
                                       auto *menu = args.size() > 0 ? qobject_cast<ControllerTabPanel *>(args[0].value<QObject *>()) : nullptr;
                                       const QString type = args.size() > 1 ? args[1].toString() : QString();
                                       QObject *controller = args.size() > 2 ? args[2].value<QObject *>() : nullptr;
                                       if (!controller)
                                           return nullptr;
                                       return new ControllerSetup(menu, type, controller, menu);
                                   });
}
