/*
 * Keeps the state behind the Display page and its factory area, and carries each switch through to
 * what it controls: the 3D view, the help button, the error pop-ups, the monitor panel, the
 * selected arm's pose and its collision chain. Setters compare with the stored value before they
 * signal, which lets the help button and the page drive each other without looping. Selection
 * changes arrive through a bound callback that updates the current arm, then the placement fields,
 * then the monitor panel. The collision view follows the main 3D view's selection instead, and
 * owns one parameter manager for as long as its chain is wanted. Main screen, selection manager
 * and global settings are looked up at each use and may be absent.
 */
#include "hudpanels/modules/display_settings.h"

#include "HC_Core/loadsave.h"
#include "global_settings.h"
#include "hc_logging.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "hudpanels/panel_registry.h"
#include "products/base_products.h"
#include "products/product_velto.h"
#include "products/selected_device_manager.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/widgets/vis_widget.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvstyle.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

#include <cmath>
#include <iterator>

namespace {

const auto &logger()
{
    // Made on the first call and reused afterwards, so nothing is logged or set up during static
    // initialisation.
    static const auto logger = getLogger("hudpanels.display_settings");
    return logger;
}

bool is_arm(const HSProduct *product)
{
    // A null product gives false, so callers need no check of their own before asking.
    return dynamic_cast<const ProductArm *>(product) != nullptr;
}

// The placement values by the names the page's fields use, in placement order.
constexpr const char *PLACEMENT_NAMES[] = {"x_position",    "y_position",    "z_position",
                                           "r_orientation", "p_orientation", "y_orientation"};

VisWidget *main_view()
{
    ViewLayoutManager *manager = ViewLayoutManager::instance;
    return manager ? manager->main_vis_widget() : nullptr;
}

// The product of the main view's selected arm model, if any.
ProductArm *main_view_selected_arm()
{
    VisWidget *view = main_view();
    // A selected model that is no VisArm ends up as null, the same as no view or no selection;
    // callers can't tell these cases apart.
    auto *model = view ? dynamic_cast<VisArm *>(view->get_selected_arm()) : nullptr;
    return model ? &model->product : nullptr;
}

// The main screen's help button, while there is a main screen.
HUDButtonListHelp *help_button()
{
    HCMainBackgroundWidget *main = HCMainBackgroundWidget::instance();
    return main ? main->hud_help() : nullptr;
}

bool all_connected(const ProductArm &arm)
{
    // A board whose connected value is still unset counts as not connected. An arm with an empty
    // device list passes.
    for (const Device *d : arm.device_list())
        if (!d->connected.get().value_or(false))
            return false;
    return true;
}

} // namespace

// ---- FactoryDisplaySettings ----

FactoryDisplaySettings::FactoryDisplaySettings(QObject *parent) : QObject(parent) {}

FactoryDisplaySettings::~FactoryDisplaySettings()
{
    // The links go first, so neither a selection change nor the arm's destruction can call back in
    // while the manager is being torn down. Here the manager is deleted directly, not through
    // drop_manager.
    disconnect(selection_link_);
    disconnect(product_link_);
    manager_.reset();
}

// Switching on runs in a fixed order: find the arm, refuse it or make the manager, raise the flag,
// connect the links that end the chain, and only then send the requests. Switching off may come
// from the page, a link or a failed request, and is harmless when nothing is running.
void FactoryDisplaySettings::toggle_collision_visualisation(bool active)
{
    if (!active) {
        drop_manager();
        set_collision_enabled(false);
        return;
    }
    // A chain is already being read or shown; asking again must not start a second manager or
    // repeat its requests.
    if (manager_) {
        set_collision_enabled(true);
        return;
    }
    ProductArm *arm = main_view_selected_arm();
    // Casting a null arm gives null too, so this one pointer covers both "no arm" and "wrong kind
    // of arm"; the log message below separates them again.
    auto *kinematics_arm = dynamic_cast<ProductVeltoArmKinematicsEngine *>(arm);
    if (!kinematics_arm || !all_connected(*kinematics_arm)) {
        logger()->info("toggle_collision_visualisation(): {}",
                       !arm ? "no arm is selected in the 3D view"
                            : !kinematics_arm ? "the selected arm reports no DH chain"
                                              : "a board of the selected arm is not connected");
        // The switch may have been drawn on already: it is told to go back.
        collision_enabled_ = true;
        // set_collision_enabled signals only on a change. With the flag raised just before, going
        // to false counts as one, and the page's switch is redrawn as off.
        set_collision_enabled(false);
        return;
    }
    manager_ = std::make_unique<DHParameterManager>(kinematics_arm->device_ids_list(), *kinematics_arm);
    set_collision_enabled(true);
    // Another arm in the main view, or this one removed, ends its chain.
    if (VisWidget *view = main_view())
        selection_link_ = connect(view, &VisWidget::selected_arm_changed, this, &FactoryDisplaySettings::on_main_view_selection);
    // QPointers to the arm are already cleared when destroyed is emitted, so this path must not
    // rely on the manager's product() still naming it.
    product_link_ = connect(kinematics_arm, &QObject::destroyed, this, [this] { toggle_collision_visualisation(false); });
    // The callback is handed to the manager's requests, so it holds a guarded pointer and does
    // nothing once this object is gone.
    const QPointer<FactoryDisplaySettings> self(this);
    manager_->request_all_dh_parameters([self](int device_id, int packet_id) {
        if (!self)
            return;
        logger()->info("toggle_collision_visualisation(): board {} never answered packet {}", device_id, packet_id);
        // This leads to drop_manager while the manager's own request is still on the call stack,
        // which is why deletion there is deferred. Several failing requests do no harm: the first
        // cancels the rest.
        self->toggle_collision_visualisation(false);
    });
}

void FactoryDisplaySettings::on_main_view_selection()
{
    // Compared by product, so a signal that leaves the same arm selected keeps its chain, while a
    // cleared selection gives null and drops it.
    if (manager_ && main_view_selected_arm() != manager_->product())
        toggle_collision_visualisation(false);
}

void FactoryDisplaySettings::set_collision_enabled(bool on)
{
    if (on == collision_enabled_)
        return;
    // Stored before the signal, so a listener reading the property gets the new value.
    collision_enabled_ = on;
    emit collision_enabled_changed();
}

void FactoryDisplaySettings::drop_manager()
{
    // Disconnected even without a manager, which has no effect on an empty connection. Otherwise a
    // link left from the old arm could switch off the chain of the next one.
    disconnect(selection_link_);
    disconnect(product_link_);
    if (!manager_)
        return;
    // The manager may be the caller (a request that failed its last attempt): it stops and lets
    // its chain go now, and is deleted once the call is over.
    DHParameterManager *manager = manager_.release();
    // manager_ is already null here, so a nested call to drop_manager returns early. Requests stop
    // before the chain is removed, so that no late reply can build it again.
    manager->cancel_requests();
    manager->remove_dh_parameter_object();
    manager->deleteLater();
}

// ---- DisplaySettings ----

DisplaySettings::DisplaySettings(QObject *parent) : QObject(parent)
{
    if (SelectedDeviceManager *selection = SelectedDeviceManager::instance) {
        // A selection that is not an arm is taken as none at start-up. Later changes go through
        // on_selected_device, which keeps the previous arm in that case.
        current_arm_ = is_arm(selection->selected()) ? selection->selected() : nullptr;
        selection_token_ = selection->selected_device.bind([this] {
            if (SelectedDeviceManager *s = SelectedDeviceManager::instance)
                on_selected_device(s->selected());
        });
    }
    error_popup_enabled_ = HelpSection::error_popup_enabled;
    follow_help_button();
    // The timer has this object as its context, so it does not fire after destruction. Without
    // global settings the switch goes to on.
    QTimer::singleShot(switch_delay, this, [this] {
        const bool on = GlobalSettings::instance() ? GlobalSettings::instance()->visualisation_3D() : true;
        if (on != visualisation_3d_) {
            visualisation_3d_ = on;
            emit visualisation_3d_changed();
        }
    });
}

DisplaySettings::~DisplaySettings()
{
    // Outside sources are cut off before the members they would reach are released. A token of 0
    // means nothing was bound, because no selection manager existed at construction.
    disconnect(help_button_link_);
    if (selection_token_)
        if (SelectedDeviceManager *selection = SelectedDeviceManager::instance)
            selection->selected_device.unbind(selection_token_);
    factory_display_settings_.reset();
    remove_monitor_panel();
}

DisplaySettings *DisplaySettings::get_instance()
{
    // The pointer from new is not kept: construction itself must make instance() return the
    // object. The application is its parent and deletes it at the end.
    if (!instance())
        new DisplaySettings(QCoreApplication::instance());
    return instance();
}

void DisplaySettings::toggle_3d_visualisation(bool state)
{
    // Called from the page's switch: a failure is said on the page, never thrown into the GUI.
    QString error;
    // The write comes first, but its failure only sets the message; the global setting, the view
    // and the switch below change either way.
    try {
        loadsave::save_settings(state, VIS_WIDGET_FILE);
    } catch (const std::exception &e) {
        logger()->error("toggle_3d_visualisation(): {} could not be written: {}", VIS_WIDGET_FILE, e.what());
        error = QStringLiteral("The 3D view setting could not be saved (%1); it holds until the station is closed.")
                    .arg(QString::fromUtf8(e.what()));
    }
    // A good save after a failed one also counts as a change, so the old message leaves the page.
    if (error != save_error_) {
        save_error_ = error;
        emit save_error_changed();
    }
    // The global setting is updated too, so the delayed read started in the constructor finds this
    // value and does not undo an early click.
    if (GlobalSettings *settings = GlobalSettings::instance())
        settings->set_visualisation_3D(state);
    ZVApplication::instance().show_3d_view(state);
    if (state != visualisation_3d_) {
        visualisation_3d_ = state;
        emit visualisation_3d_changed();
    }
}

bool DisplaySettings::set_placement(const QString &name, const QString &text)
{
    // Parsed before the name is looked up, but judged only for a known name: an unknown name
    // returns false without a signal or a log entry.
    const auto value = input_parsers::finite_number(text);
    for (size_t i = 0; i < std::size(PLACEMENT_NAMES); ++i) {
        if (name != QLatin1String(PLACEMENT_NAMES[i]))
            continue;
        if (!value) {
            logger()->info("set_placement(): {} is no number for {}", text.toStdString(), name.toStdString());
            // The field shows the value that stays.
            emit placement_changed();
            return false;
        }
        if (placement_[i] != *value) {
            placement_[i] = *value;
            emit placement_changed();
        }
        // Runs even when the number is unchanged, so entering the same value again applies the
        // whole placement to the current arm once more.
        update_position();
        return true;
    }
    return false;
}

void DisplaySettings::update_position()
{
    // The current arm is a guarded pointer, so an arm that has been deleted reads as null and
    // nothing is moved.
    auto *arm = qobject_cast<ProductArm *>(current_arm_.data());
    if (!arm)
        return;
    if (auto *model = dynamic_cast<VisArm *>(arm->visualisation.get())) {
        // Lengths are divided by 1000 and angles stay in degrees: an x of 250 mm reaches the model
        // as 0.25 m, a yaw of 90 as 90.
        model->set_position(placement_[0] / 1000, placement_[1] / 1000, placement_[2] / 1000);
        model->set_rotation(placement_[3], placement_[4], placement_[5]);
    }
    // An arm with a mounting board keeps the pose as its mounting pose: its manager saves it with
    // the user's devices, writes it to the board, and the product card's Mounting shows it.
    if (arm->mounting_position_manager) {
        const auto radians = [](double degrees) { return degrees * M_PI / 180.0; };
        // The mounting pose takes radians and the reverse angle order: yaw, pitch, roll. A
        // placement of 100, 0, 50 mm with roll 0, pitch 0, yaw 90 becomes {0.1, 0, 0.05, 1.5708,
        // 0, 0}. show_arm_placement undoes exactly this, so the two must change together.
        arm->mounting_position_manager->set_mounting_position(
            {placement_[0] / 1000, placement_[1] / 1000, placement_[2] / 1000, radians(placement_[5]),
             radians(placement_[4]), radians(placement_[3])});
    }
}

void DisplaySettings::show_arm_placement()
{
    auto *arm = qobject_cast<ProductArm *>(current_arm_.data());
    // Without a mounting manager there is no pose to read, and the fields keep the values they
    // have.
    if (!arm || !arm->mounting_position_manager)
        return;
    const auto pose = arm->mounting_position_manager->mounting_position();
    const auto degrees = [](double radians) { return radians * 180.0 / M_PI; };
    // The inverse of update_position: pose[5] is roll and pose[3] is yaw, so a pose of {0.1, 0,
    // 0.05, 1.5708, 0, 0} shows as 100, 0, 50, 0, 0 and about 90.
    const std::array<double, 6> shown{pose[0] * 1000, pose[1] * 1000, pose[2] * 1000,
                                      degrees(pose[5]), degrees(pose[4]), degrees(pose[3])};
    if (shown == placement_)
        return;
    placement_ = shown;
    emit placement_changed();
}

void DisplaySettings::set_display_enabled(bool on)
{
    if (on == display_enabled_)
        return;
    display_enabled_ = on;
    emit display_enabled_changed();
}

void DisplaySettings::set_translate_arrows_enabled(bool on)
{
    if (on == translate_arrows_enabled_)
        return;
    translate_arrows_enabled_ = on;
    emit translate_arrows_enabled_changed();
}

void DisplaySettings::follow_help_button()
{
    HUDButtonListHelp *button = help_button();
    if (!button)
        return;
    // A signal reports only later changes, so the slot is also called once by hand to take over
    // the button's present state.
    help_button_link_ = connect(button, &HUDButtonList::button_state_changed, this, &DisplaySettings::on_help_button_state);
    on_help_button_state();
}

void DisplaySettings::on_help_button_state()
{
    HUDButtonListHelp *button = help_button();
    if (!button)
        return;
    // Any state other than "normal" counts as help being on. The flag is set directly and not
    // through set_help_enabled, which would write the state back to the button.
    const bool on = button->button_state() != QLatin1String("normal");
    if (on == help_enabled_)
        return;
    help_enabled_ = on;
    emit help_enabled_changed();
}

void DisplaySettings::set_help_enabled(bool on)
{
    if (on == help_enabled_)
        return;
    // The flag must be stored before the button is set: the button's state signal leads to
    // on_help_button_state, which then finds the same value and stops.
    help_enabled_ = on;
    emit help_enabled_changed();
    if (HUDButtonListHelp *button = help_button())
        button->set_button_state(on ? QStringLiteral("down") : QStringLiteral("normal"));
}

void DisplaySettings::set_error_popup_enabled(bool on)
{
    // The shared flag is written before the comparison, so it is brought into line even when the
    // page's own copy already has this value.
    HelpSection::error_popup_enabled = on;
    if (on == error_popup_enabled_)
        return;
    error_popup_enabled_ = on;
    emit error_popup_enabled_changed();
}

void DisplaySettings::set_feedback_enabled(bool on)
{
    if (on == feedback_enabled_)
        return;
    feedback_enabled_ = on;
    if (on)
        show_monitor_panel();
    else
        remove_monitor_panel();
    emit feedback_enabled_changed();
}

void DisplaySettings::on_shown()
{
    // Read first, because the pose may have been changed elsewhere while the page was closed.
    show_arm_placement();
    if (current_arm_) {
        if (HUDButtonListHelp *button = help_button(); button && button->shown())
            set_help_enabled(true);
        GlobalSettings *settings = GlobalSettings::instance();
        // Made at most once and kept for later visits, so the signal is sent only when the area
        // first appears. It needs both an arm and factory mode.
        if (settings && settings->factory_mode() && !factory_display_settings_) {
            factory_display_settings_ = std::make_unique<FactoryDisplaySettings>();
            emit factory_display_settings_changed();
        }
    } else {
        set_display_enabled(false);
    }
}

void DisplaySettings::on_hidden()
{
    set_translate_arrows_enabled(false);
    // A closed page leaves no chain being read or drawn.
    if (factory_display_settings_)
        factory_display_settings_->toggle_collision_visualisation(false);
}

void DisplaySettings::on_selected_device(HSProduct *product)
{
    // Null passes this check and clears the current arm; only a product of another kind is
    // ignored.
    if (product && !is_arm(product))
        return;
    // Must be set before show_arm_placement, which reads the pose from the current arm.
    current_arm_ = product;
    if (product)
        set_display_enabled(true);
    show_arm_placement();
    if (feedback_enabled_ && monitor_panel_)
        monitor_panel_->set_product(product);
}

void DisplaySettings::show_monitor_panel()
{
    // The panel object exists before its drawing, which receives it as "controller". Without a
    // main frame or QML engine the panel is still made, just not drawn.
    if (!monitor_panel_) {
        monitor_panel_ = std::make_unique<MonitorPanel>(current_arm_.data());
        emit monitor_panel_changed();
    }
    QQuickItem *frame = ZVApplication::instance().main_frame();
    QQmlEngine *engine = frame ? qmlEngine(frame) : nullptr;
    if (!engine || monitor_item_)
        return;
    QQmlComponent component(engine, QUrl::fromLocalFile(QDir(layout_folder.isEmpty() ? QCoreApplication::applicationDirPath() : layout_folder).filePath(MonitorPanel::LAYOUT)));
    QObject *made = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(monitor_panel_.get())}});
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        logger()->error("The monitor panel cannot be drawn: {}", component.errorString().toStdString());
        // Reached when creation failed, where made is null and delete does nothing, or when the
        // layout's root is no visual item, where the object has to be freed.
        delete made;
        return;
    }
    // This sets only the visual parent, not ownership; remove_monitor_panel deletes the item. The
    // position that follows is relative to the frame.
    item->setParentItem(frame);
    item->setPosition({2.0 * zvstyle_v3::sizes().PANEL_WIDTH, 2.0 * zvstyle_v3::sizes().PANEL_HEIGHT});
    monitor_item_ = item;
}

void DisplaySettings::remove_monitor_panel()
{
    // The drawing goes before the graphs it binds to.
    if (monitor_item_) {
        // Taken out of the scene before deletion. The guarded pointer then clears itself, so a
        // second call, as from the destructor after feedback was switched off, skips this block.
        monitor_item_->setParentItem(nullptr);
        delete monitor_item_.data();
    }
    if (monitor_panel_) {
        monitor_panel_.reset();
        emit monitor_panel_changed();
    }
}

namespace hudpanels_modules {
// The factory ignores its arguments and returns the single page, so opening the panel again gives
// the same object with its state.
void register_display_settings()
{
    panel_registry::register_panel(QStringLiteral("DisplaySettings"), DisplaySettings::LAYOUT,
                                   [](const QVariantList &) -> QObject * { return DisplaySettings::get_instance(); });
}
} // namespace hudpanels_modules
