/*
 * Gives the setup modules their common services: the simulator switch passed on as a signal, a
 * status line, saving of the user's devices and the start of coroutines. Modules report through
 * set_status(), which save_devices() also uses when saving fails.
 */
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include "devicemanager/devicemanager.h"
#include "global_settings.h"
#include "hc_asyncio.h"

ProductSetupModule::ProductSetupModule(QString module_name, QString layout, QObject *parent)
    : ProductPanel(parent), module_name_(std::move(module_name)), layout_(std::move(layout))
{
    if (GlobalSettings *settings = GlobalSettings::instance())
        connect(settings, &GlobalSettings::simulator_enabledChanged, this,
                &ProductSetupModule::simulator_enabled_changed);
}

ProductSetupModule::~ProductSetupModule() = default;

bool ProductSetupModule::simulator_enabled() const
{
    GlobalSettings *settings = GlobalSettings::instance();
    return settings && settings->simulator_enabled();
}

// Returns a reference to one static function, so assigning to it changes how every module saves.
std::function<bool()> &ProductSetupModule::saver()
{
    static std::function<bool()> save = [] { return DeviceManager::save_user_settings(); };
    return save;
}

void ProductSetupModule::set_status(const QString &text)
{
    if (status_ == text)
        return;
    status_ = text;
    emit status_changed();
}

bool ProductSetupModule::save_devices()
{
    // An empty function counts as a failed save, since calling it would throw.
    if (saver() && saver()())
        return true;
    set_status(QStringLiteral("The change is made but could not be saved: it is lost at the next start."));
    return false;
}

void ProductSetupModule::start(QCoro::Task<> task, const char *name)
{
    hc_asyncio::create_task(std::move(task), name);
}
