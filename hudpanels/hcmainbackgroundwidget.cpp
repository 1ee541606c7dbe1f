/*
 * Builds the main screen's controllers around one shared set of services and keeps the feedback
 * monitor on the selected product. follow() binds to the manager's selection; a change reaches
 * on_selected_device(), which has the monitor made through the service hooks or hands the existing
 * one the new product. The first widget made also becomes the instance that the static
 * control_section() falls back on.
 */
#include "hudpanels/hcmainbackgroundwidget.h"

#include "global_settings.h"
#include "products/hs_product.h"
#include "products/selected_device_manager.h"

namespace {
HCMainBackgroundWidget *g_instance = nullptr;
}

HCMainBackgroundWidget::HCMainBackgroundWidget(MainScreenServices services, GlobalSettings *settings,
                                               std::unique_ptr<StopScheduler> scheduler, QObject *parent)
    : QObject(parent), services_(std::make_shared<MainScreenServices>(std::move(services))), settings_(settings),
      hud_settings_(new HUDButtonListSettings(services_, this)), hud_help_(new HUDButtonListHelp(services_, this)),
      hud_control_(new HUDButtonListControl(services_, this)),
      hud_factory_(new HUDButtonListFactory(services_, settings, this)),
      hud_emergencystop_(new HUDEmergencyStop(*services_, settings, std::move(scheduler), this)),
      hud_datalogger_(new HUDDataloggerEnableWidget(*services_, this)),
      section_control_(new PanelSection(QStringLiteral("section_control"), this)),
      section_3_(new PanelSection(QStringLiteral("section_3"), this))
{
    if (!g_instance)
        g_instance = this;
    hud_preload_lists_ = {hud_help_};
    if (settings_)
        connect(settings_, &GlobalSettings::factory_modeChanged, this, &HCMainBackgroundWidget::factory_mode_changed);
}

HCMainBackgroundWidget::~HCMainBackgroundWidget()
{
    // The bound callback captures this widget, so it has to be unbound before the widget goes. A
    // manager that went first has already cleared followed_.
    if (followed_)
        followed_->selected_device.unbind(follow_token_);
    if (monitor_)
        monitor_->remove_instance();
    if (g_instance == this)
        g_instance = nullptr;
    // These two read the services by reference: they go while the services are still here.
    delete hud_emergencystop_;
    // A deleted child leaves its parent's list, so the QObject destructor does not delete it
    // again.
    delete hud_datalogger_;
}

HCMainBackgroundWidget *HCMainBackgroundWidget::instance()
{
    return g_instance;
}

namespace {
QPointer<PanelSection> &control_section_override()
{
    // A guarded pointer: once the section set here is deleted, control_section() returns to the
    // main frame's.
    static QPointer<PanelSection> section;
    return section;
}
} // namespace

PanelSection *HCMainBackgroundWidget::control_section()
{
    if (control_section_override())
        return control_section_override();
    return g_instance ? g_instance->section_control() : nullptr;
}

void HCMainBackgroundWidget::set_control_section(PanelSection *section) { control_section_override() = section; }

bool HCMainBackgroundWidget::factory_mode() const
{
    return settings_ && settings_->factory_mode();
}

void HCMainBackgroundWidget::load_primary_list_widgets()
{
    for (HUDButtonList *list : std::as_const(hud_preload_lists_))
        if (auto *help = qobject_cast<HUDButtonListHelp *>(list))
            help->load_widget();
}

void HCMainBackgroundWidget::follow(SelectedDeviceManager &manager)
{
    // One manager is followed at a time; without this the former one would go on changing the
    // monitor.
    if (followed_)
        followed_->selected_device.unbind(follow_token_);
    followed_ = &manager;
    follow_token_ = manager.selected_device.bind([this] {
        if (followed_)
            on_selected_device(followed_->selected());
    });
    // The binding reports later changes, so a product selected already is passed on by hand.
    if (manager.selected())
        on_selected_device(manager.selected());
}

void HCMainBackgroundWidget::on_selected_device(QObject *product)
{
    current_product_ = product;
    // While there is no monitor, each selection tries to make one: first a product that is no arm,
    // then an arm, and it appears at the second. Once made it is kept and gets later products
    // whatever their kind.
    if (!monitor_)
        create_monitor(product);
    else
        monitor_->set_product(product);
    emit monitor_changed();
}

void HCMainBackgroundWidget::create_monitor(QObject *product)
{
    if (monitor_) {
        monitor_->remove_instance();
        monitor_.reset();
    }
    // Either hook may be unset; then no monitor is made and monitor_ stays null.
    const bool arm = product && services_->is_arm && services_->is_arm(product);
    if (arm && services_->make_monitor)
        monitor_ = services_->make_monitor(product);
}
