/*
 * Reads and writes the login settings as one JSON object through the loadsave store. load() starts
 * from the struct's defaults and replaces a field only when its key is present and has the right
 * kind, so one bad key does not spoil the others. save() writes all three keys, which load() then
 * reads back by the same names.
 */
#include "HC_Core/update/onboard/onboard_computer_settings.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/loadsave.h"

namespace onboard {

namespace {
const auto &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("HC_Core.update.onboard_computer_settings");
    return logger;
}
} // namespace

OnboardComputerSettings OnboardComputerSettings::load()
{
    OnboardComputerSettings s;
    const std::optional<loadsave::Json> stored = loadsave::get_settings_object(FILE_NAME);
    if (!stored)
        return s;
    if (!stored->is_object()) {
        log()->warn("{} holds no object: the default login is used", FILE_NAME);
        return s;
    }
    if (const auto it = stored->find("port"); it != stored->end()) {
        // The range is tested on 64 bits before the value is narrowed to int: 65535 is taken,
        // while 0, 65536 and 22.5 keep the default and are logged.
        if (it->is_number_integer() && it->get<std::int64_t>() > 0 && it->get<std::int64_t>() <= 65535)
            s.port = int(it->get<std::int64_t>());
        else
            log()->warn("{}: \"port\" is no port number, {} is used", FILE_NAME, s.port);
    }
    // Pairs of key and member pointer let both text fields share one check.
    for (auto [key, field] : {std::pair{"user", &OnboardComputerSettings::user},
                              std::pair{"password", &OnboardComputerSettings::password}}) {
        const auto it = stored->find(key);
        if (it == stored->end())
            continue;
        if (!it->is_string()) {
            // The value itself may be the secret: only the key is named.
            log()->warn("{}: \"{}\" is not text, the default is used", FILE_NAME, key);
            continue;
        }
        s.*field = QString::fromStdString(it->get<std::string>());
    }
    return s;
}

void OnboardComputerSettings::save() const
{
    loadsave::Json out = loadsave::Json::object();
    out["port"] = port;
    out["user"] = user.toStdString();
    out["password"] = password.toStdString();
    loadsave::save_settings(out, FILE_NAME);
}

std::optional<std::filesystem::path> OnboardComputerSettings::known_hosts_path()
{
    return loadsave::get_settings_file_path(KNOWN_HOSTS_FILE);
}

} // namespace onboard
