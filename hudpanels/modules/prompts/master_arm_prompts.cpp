/*
 * Decides when two kinds of prompt appear: one for a master arm whose settings differ from the
 * defaults for the product it is paired with, and one for a plugged-in adapter without a master
 * arm. A check works from the current state and ends in show(), hide() or no change. The port scan
 * in pass() keeps one detection prompt per adapter serial number. That serial number also names
 * the connection and the master arm made from the prompt, which is how an adapter is recognised
 * after it changes ports. Autoconnect adds a delayed step that opens the newest controller tab and
 * starts the tour.
 */
#include "hudpanels/modules/prompts/master_arm_prompts.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "devicemanager/devicemanager.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hc_navigator/hc_navigator.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/settings_menus.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>

namespace {

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.prompts");
    return logger;
}

// Keep leaves the prompt as the last check left it, for a state that speaks neither for showing
// nor for hiding.
enum class Verdict { Keep, Show, Hide };

struct Judgement {
    Verdict verdict = Verdict::Keep;
    QString reason;
};

// Boards keep scales in single precision: a value read back is the float nearest to the one written.
bool same_scales(const std::optional<std::vector<double>> &kept, const std::vector<double> &expected)
{
    if (!kept || kept->size() != expected.size())
        return false;
    // Both sides are rounded to float first. A default of 0.1 reads back as about 0.1000000015,
    // which differs from 0.1 as a double but equals it as a float.
    for (size_t i = 0; i < expected.size(); ++i)
        if (float((*kept)[i]) != float(expected[i]))
            return false;
    return true;
}

// The first difference decides, so the reason names one setting even when several differ. With
// both a wrong pause mode and wrong scales, the text is about the pause mode until that is put
// right.
Judgement judge(const MasterArm &arm)
{
    // An unread scale counts as a difference in same_scales(), so judging before all parameters
    // have arrived would prompt for settings that are merely unknown.
    if (!arm.product() || !arm.received_all_parameters())
        return {Verdict::Hide, {}};
    const auto expected = arm.default_configuration();
    if (!expected)
        return {Verdict::Hide, {}};
    const MABase &base = *arm.ma_base;
    if (base.default_pause_mode.get() != expected->pause_mode)
        return {Verdict::Show, QStringLiteral("pause mode settings")};
    if (base.default_operating_mode.get() != expected->operating_mode)
        return {Verdict::Show, QStringLiteral("operating mode settings")};
    // The preset device autoconfigure writes, so the prompt goes once its button was pressed.
    if (base.pos_preset_device.get() != expected->preset_device)
        return {Verdict::Show, QStringLiteral("preset device settings")};
    // Without default device ids the scales are not compared either. Past this point both default
    // scales are dereferenced without a check, so a default configuration that has device ids must
    // also carry both scales.
    if (!expected->external_device_ids)
        return {Verdict::Keep, {}};
    if (base.external_device_ids.get() != expected->external_device_ids)
        return {Verdict::Show, QStringLiteral("device ids")};
    if (!same_scales(base.position_scale.get(), *expected->position_scale))
        return {Verdict::Show, QStringLiteral("position scales")};
    if (!same_scales(base.velocity_scale.get(), *expected->velocity_scale))
        return {Verdict::Show, QStringLiteral("velocity scales")};
    return {Verdict::Hide, {}};
}

// A QPointer turns null only on deletion; removed() covers a product that was taken out but still
// exists.
bool gone(const HSProduct *product)
{
    return !product || product->removed();
}

HUDSettingsTabPanel *settings_panel()
{
    HCMainBackgroundWidget *screen = HCMainBackgroundWidget::instance();
    return screen && screen->hud_settings() ? screen->hud_settings()->settings_panel() : nullptr;
}

// An empty name matches nothing, otherwise two connections without a port would count as sharing
// one.
bool same_port(const QString &a, const QString &b)
{
    return !a.isEmpty() && a == b;
}

} // namespace

namespace master_arm_prompts {
// Keep and Hide both come out as nullopt here, so a caller cannot tell a fitting configuration
// from one that could not be judged.
std::optional<QString> configuration_mismatch(const MasterArm &master_arm)
{
    const Judgement j = judge(master_arm);
    if (j.verdict == Verdict::Show)
        return j.reason;
    return std::nullopt;
}
} // namespace master_arm_prompts

// --- MasterArmPrompt ---

MasterArmPrompt::MasterArmPrompt(MasterArm *master_arm, QObject *parent)
    : StartupPrompt(LAYOUT, parent), master_arm_(master_arm)
{
}

void MasterArmPrompt::autoconfigure()
{
    if (master_arm_ && !master_arm_->removed())
        master_arm_->do_autoconfigure();
}

QCoro::Task<> MasterArmPrompt::check()
{
    if (gone(master_arm_))
        co_return;
    const Judgement j = judge(*master_arm_);
    const QString arm_name = master_arm_->product_name();
    const QString slave_name = master_arm_->product() ? master_arm_->product()->product_name() : QString();
    // The reason is compared only for Show, so the last text stays in place while the prompt is
    // hidden or kept. The texts are updated before show(), so the prompt does not appear with old
    // ones.
    if (arm_name != master_arm_name_ || slave_name != product_name_ || (j.verdict == Verdict::Show && j.reason != reason_)) {
        master_arm_name_ = arm_name;
        product_name_ = slave_name;
        if (j.verdict == Verdict::Show)
            reason_ = j.reason;
        emit texts_changed();
    }
    if (j.verdict == Verdict::Show)
        show();
    else if (j.verdict == Verdict::Hide)
        hide();
    co_return;
}

std::vector<HSProduct *> MasterArmPromptMaster::watched() const
{
    const auto arms = MasterArm::instances();
    return {arms.begin(), arms.end()};
}

// The downcast holds because watched() returns nothing but master arms.
StartupPrompt *MasterArmPromptMaster::make_prompt(HSProduct *product)
{
    logger()->info("Creating Master Arm Prompt");
    return new MasterArmPrompt(static_cast<MasterArm *>(product), this);
}

// --- MADetectionPrompt ---

MADetectionPrompt::MADetectionPrompt(QString serial_number, QString port_name, QObject *parent)
    : StartupPrompt(LAYOUT, parent), serial_number_(std::move(serial_number)), port_name_(std::move(port_name))
{
}

void MADetectionPrompt::set_port_name(const QString &port)
{
    if (port == port_name_)
        return;
    port_name_ = port;
    emit port_name_changed();
}

bool MADetectionPrompt::port_has_master_arm() const
{
    for (MasterArm *arm : MasterArm::instances()) {
        // Skipping removed master arms lets the adapter be prompted again once its master arm is
        // gone.
        if (gone(arm))
            continue;
        if (arm->ma_base && arm->ma_base->port_serial_number == serial_number_)
            return true;
        // Made but not yet read: its connection's port tells.
        if (const CommConnection *connection = arm->connection();
            connection && connection != CommConnection::connections().front() && same_port(connection->serial_port, port_name_))
            return true;
    }
    return false;
}

QCoro::Task<> MADetectionPrompt::check()
{
    if (port_has_master_arm())
        hide();
    else
        show();
    co_return;
}

// Looks for a connection already on the port, then for one named after the adapter, and makes a
// new one last. The first entry of the connection list is not used, just as port_has_master_arm()
// ignores it.
CommConnection *MADetectionPrompt::connection_for_port()
{
    const auto &all = CommConnection::connections();
    CommConnection *on_port = nullptr;
    // There is no break, so the last match wins: with entries 1 and 3 on the port, entry 3 is
    // returned.
    for (size_t i = 1; i < all.size(); ++i)
        if (same_port(all[i]->serial_port, port_name_))
            on_port = all[i];
    if (on_port)
        return on_port;
    ConnectionConfig config;
    config.port = port_name_;
    // The adapter moved to another port: its connection follows it, so no second connection of
    // that name points at the port it left.
    if (CommConnection *named = CommConnection::get_connection_with_name(serial_number_);
        named && named != all.front()) {
        logger()->info("Master arm adapter {} moved to {}: its connection follows", serial_number_.toStdString(),
                       port_name_.toStdString());
        named->set_type(CommType::SERIAL);
        named->config_connection(config);
        return named;
    }
    QObject *owner = ConnectionManager::instance() ? static_cast<QObject *>(ConnectionManager::instance()) : DeviceManager::owner();
    auto *connection = new CommConnection(owner);
    // This name is what get_connection_with_name() finds when the adapter later turns up on
    // another port.
    connection->name = serial_number_;
    connection->set_type(CommType::SERIAL);
    connection->config_connection(config);
    if (HUDSettingsTabPanel *panel = settings_panel())
        panel->connections()->create_connection_tab(connection);
    return connection;
}

// Null means either that the port already has a master arm or that an exception was caught and
// logged, which keeps it from passing into the QML caller.
QObject *MADetectionPrompt::connect_master_arm()
{
    try {
        // A second press (or connect, then autoconnect) before the first master arm reported its
        // port finds that master arm here: a port gets one master arm.
        if (port_has_master_arm()) {
            logger()->info("Port {} has a master arm already", port_name_.toStdString());
            return nullptr;
        }
        CommConnection *connection = connection_for_port();
        auto *arm = new MasterArm();
        // The parent is the device owner and not this prompt, because pass() deletes the prompt
        // when the adapter is unplugged.
        arm->setParent(DeviceManager::owner());
        arm->name = serial_number_;
        arm->set_connection(connection);
        if (HUDSettingsTabPanel *panel = settings_panel())
            panel->controllers()->create_controller_tab(QStringLiteral("Master Arm"), arm, serial_number_);
        // The new connection and master arm come back at the next start.
        DeviceManager::save_user_settings();
        hide();
        return arm;
    } catch (const std::exception &e) {
        logger()->error("Cannot connect the master arm on {}: {}", port_name_.toStdString(), e.what());
        return nullptr;
    }
}

// The result of connect_master_arm() is not looked at, so a press on a port that already has a
// master arm still opens the controllers and starts the tour.
void MADetectionPrompt::autoconnect()
{
    connect_master_arm();
    HCNavigator *navigator = HCNavigator::instance();
    if (!navigator)
        return;
    try {
        navigator->reset_to_default();
        navigator->open_controller();
    } catch (const std::exception &e) {
        logger()->warn("autoconnect(): cannot open the controllers: {}", e.what());
        return;
    }
    hc_asyncio::create_task(open_newest_controller_tab(), "master arm autoconnect");
}

// Static, so the coroutine holds no pointer to the prompt, which may be deleted during the wait.
QCoro::Task<> MADetectionPrompt::open_newest_controller_tab()
{
    HCNavigator *navigator = HCNavigator::instance();
    if (!navigator)
        co_return;
    QList<MenuItem *> tabs;
    try {
        tabs = navigator->get_controller_list();
    } catch (const std::exception &e) {
        logger()->warn("autoconnect(): {}", e.what());
        co_return;
    }
    if (tabs.isEmpty())
        co_return;
    if (tabs.size() > 4)
        if (auto *list = qobject_cast<MenuList *>(navigator->hud_controller()->target_widget()))
            emit list->scroll_to_bottom();
    // The newest tab is taken to be the last in the list. QPointer notices if it is deleted during
    // the sleep below.
    QPointer<MenuItem> newest = tabs.back();
    newest->on_state(true);
    co_await QCoro::sleepFor(TAB_SETTLE);
    if (!newest)
        co_return;
    HCMainBackgroundWidget *screen = HCMainBackgroundWidget::instance();
    if (!screen || !screen->services().start_tour)
        co_return;
    try {
        screen->services().start_tour(QStringLiteral("ma_autoconnect"));
    } catch (const std::exception &e) {
        logger()->warn("autoconnect(): the tour does not start: {}", e.what());
    }
}

// --- MADetectionPromptMaster ---

MADetectionPromptMaster::~MADetectionPromptMaster() = default;

MADetectionPrompt *MADetectionPromptMaster::prompt_of(const QString &serial_number) const
{
    const auto it = prompts_.find(serial_number);
    return it == prompts_.end() ? nullptr : it->second;
}

void MADetectionPromptMaster::pass()
{
    std::map<QString, QString> present; // serial number -> port
    try {
        for (const SerialPortEntry &port : station_port_lister()())
            if (port.serial_number.contains(MA_SERIAL))
                present[port.serial_number] = port.name;
    } catch (const std::exception &e) {
        logger()->warn("The serial ports could not be listed: {}", e.what());
        // Returning here keeps the existing prompts. Going on with an empty map would dismiss them
        // all because of one failed listing.
        return;
    }
    for (auto it = prompts_.begin(); it != prompts_.end();) {
        const auto found = present.find(it->first);
        if (found == present.end()) {
            it->second->dismiss();
            it->second->deleteLater();
            // erase() returns the next entry, so the loop must not advance the iterator itself on
            // this path.
            it = prompts_.erase(it);
            continue;
        }
        it->second->set_port_name(found->second);
        ++it;
    }
    for (const auto &[serial, port] : present) {
        // Known adapters had their port updated in the loop above, so only new serial numbers get
        // a prompt. With prompts for A and ports for A and B, just B is added.
        if (prompts_.count(serial))
            continue;
        logger()->debug("Creating Master Arm Detection Prompt for {}", serial.toStdString());
        auto *prompt = new MADetectionPrompt(serial, port, this);
        prompts_.emplace(serial, prompt);
        prompt->start();
    }
}
