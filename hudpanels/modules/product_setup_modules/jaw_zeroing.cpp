/*
 * Turns a named current setting into a signed demand and keeps the chosen name as one JSON string
 * in a settings file, with load falling back to a name of the table when the file gives none.
 */
#include "hudpanels/modules/product_setup_modules/jaw_zeroing.h"

#include "HC_Core/loadsave.h"
#include "hc_logging.h"

namespace jaw_zeroing {

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.jaw_zeroing");
    return logger;
}

} // namespace

int current_for(const QString &setting)
{
    if (setting == QLatin1String("1000mA"))
        return -1000;
    if (setting == QLatin1String("1200mA"))
        return -1200;
    // Reached by 800mA and by names outside the table, so 950mA gives -800 as well.
    return -800;
}

QString load(std::string_view file)
{
    const auto object = loadsave::get_settings_object(file);
    if (!object || !object->is_object())
        return DEFAULT_SETTING;
    const auto it = object->find(KEY);
    if (it == object->end())
        return ABSENT_SETTING;
    if (!it->is_string())
        return DEFAULT_SETTING;
    const QString setting = QString::fromStdString(it->get<std::string>());
    return SETTINGS.contains(setting) ? setting : DEFAULT_SETTING;
}

bool save(std::string_view file, const QString &setting)
{
    // Starts from an empty object, so what is handed to save_settings holds this one key.
    loadsave::Json object = loadsave::Json::object();
    object[KEY] = setting.toStdString();
    try {
        loadsave::save_settings(object, file);
        return true;
    } catch (const std::exception &e) {
        log()->error("save(): {} could not be written: {}", std::string(file), e.what());
        return false;
    }
}

} // namespace jaw_zeroing
