#include "hudpanels/modules/display_settings.h"

#include "hc_logging.h"
#include "hudpanels/panel_registry.h"
#include "products/base_products.h"
#include "products/selected_device_manager.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvstyle.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>

#include <stdexcept>

namespace {

DisplaySettings *g_instance = nullptr;

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.display_settings");
    return logger;
}

bool is_arm(const HSProduct *product)
{
    return dynamic_cast<const ProductArm *>(product) != nullptr;
}

} // namespace

DisplaySettings::DisplaySettings(QObject *parent) : QObject(parent)
{
    if (g_instance)
        throw std::runtime_error("DisplaySettings: This Class has already been initialised!");
    g_instance = this;
    if (SelectedDeviceManager *selection = SelectedDeviceManager::instance) {
        current_arm_ = is_arm(selection->selected()) ? selection->selected() : nullptr;
        selection_token_ = selection->selected_device.bind([this] {
            if (SelectedDeviceManager *s = SelectedDeviceManager::instance)
                on_selected_device(s->selected());
        });
    }
}

DisplaySettings::~DisplaySettings()
{
    if (selection_token_)
        if (SelectedDeviceManager *selection = SelectedDeviceManager::instance)
            selection->selected_device.unbind(selection_token_);
    remove_monitor_panel();
    if (g_instance == this)
        g_instance = nullptr;
}

DisplaySettings *DisplaySettings::get_instance()
{
    if (!g_instance)
        new DisplaySettings(QCoreApplication::instance());
    return g_instance;
}

bool DisplaySettings::is_initialised()
{
    return g_instance != nullptr;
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

void DisplaySettings::on_selected_device(HSProduct *product)
{
    if (product && !is_arm(product))
        return;
    current_arm_ = product;
    if (feedback_enabled_ && monitor_panel_)
        monitor_panel_->set_product(product);
}

void DisplaySettings::show_monitor_panel()
{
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
        delete made;
        return;
    }
    item->setParentItem(frame);
    item->setPosition({2.0 * zvstyle_v3::sizes().PANEL_WIDTH, 2.0 * zvstyle_v3::sizes().PANEL_HEIGHT});
    monitor_item_ = item;
}

void DisplaySettings::remove_monitor_panel()
{
    // The drawing goes before the graphs it binds to.
    if (monitor_item_) {
        monitor_item_->setParentItem(nullptr);
        delete monitor_item_.data();
    }
    if (monitor_panel_) {
        monitor_panel_.reset();
        emit monitor_panel_changed();
    }
}

namespace hudpanels_modules {
void register_display_settings()
{
    panel_registry::register_panel(QStringLiteral("DisplaySettings"), DisplaySettings::LAYOUT,
                                   [](const QVariantList &) -> QObject * { return DisplaySettings::get_instance(); });
}
} // namespace hudpanels_modules
