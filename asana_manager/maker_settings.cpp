/*
 * Fills a settings struct from compiled-in values and lays the stored JSON file over them, key by
 * key. One table maps each JSON key to the member it fills, and both loading and saving walk it,
 * so the two directions agree on names. Loading does not fail on bad content: whatever is missing
 * or of the wrong type leaves the compiled-in value standing.
 */
#include "asana_manager/maker_settings.h"

#include "HC_Core/loadsave.h"
#include "constants.h"
#include "hc_logging.h"

namespace {

const auto &log()
{
    static const auto logger = getLogger("asana_manager.maker_settings");
    return logger;
}

// Either field is set, or both place and place_field are; field() picks the route by testing field
// alone.
struct Key {
    const char *name;
    QString MakerSettings::*field = nullptr;
    QString TrackerPlace::*place_field = nullptr;
    TrackerPlace MakerSettings::*place = nullptr;
};

// These names are the file's format: after a rename here, a value stored under the old name is no
// longer found and the built-in one applies.
const Key KEYS[] = {
    {"update_server_url", &MakerSettings::update_server_url},
    {"update_user", &MakerSettings::update_user},
    {"update_password", &MakerSettings::update_password},
    {"fallback_tracker_token", &MakerSettings::fallback_token},
    {"tracker_url", &MakerSettings::tracker_url},
    {"diagnostics_project", nullptr, &TrackerPlace::project, &MakerSettings::diagnostics},
    {"diagnostics_section", nullptr, &TrackerPlace::section, &MakerSettings::diagnostics},
    {"messages_project", nullptr, &TrackerPlace::project, &MakerSettings::messages},
    {"messages_section", nullptr, &TrackerPlace::section, &MakerSettings::messages},
};

QString &field(MakerSettings &s, const Key &k)
{
    return k.field ? s.*k.field : (s.*k.place).*k.place_field;
}

} // namespace

MakerSettings MakerSettings::built_in()
{
    MakerSettings s;
    s.update_server_url = QString::fromUtf8(constants::URL);
    s.update_user = QStringLiteral(HC_UPDATE_USER);
    s.update_password = QStringLiteral(HC_UPDATE_PASSWORD);
    s.fallback_token = QStringLiteral(HC_TRACKER_FALLBACK_TOKEN);
    s.tracker_url = QStringLiteral(HC_TRACKER_URL);
    s.diagnostics = {QStringLiteral(HC_TRACKER_DIAGNOSTICS_PROJECT), QStringLiteral(HC_TRACKER_DIAGNOSTICS_SECTION)};
    s.messages = {QStringLiteral(HC_TRACKER_MESSAGES_PROJECT), QStringLiteral(HC_TRACKER_MESSAGES_SECTION)};
    return s;
}

MakerSettings MakerSettings::load()
{
    MakerSettings s = built_in();
    const std::optional<loadsave::Json> stored = loadsave::get_settings_object(FILE_NAME);
    if (!stored) {
        const auto path = loadsave::get_settings_file_path(FILE_NAME);
        // Written only when nothing stands at the path, so a file that exists but gave no settings
        // is not overwritten here.
        if (path && !std::filesystem::exists(*path)) {
            try {
                s.save();
            } catch (const std::exception &e) {
                log()->warn("Cannot write {}: {}", FILE_NAME, e.what());
            }
        }
        return s;
    }
    if (!stored->is_object()) {
        log()->warn("{} holds no object: the built-in values are used", FILE_NAME);
        return s;
    }
    for (const Key &k : KEYS) {
        const auto it = stored->find(k.name);
        if (it == stored->end())
            continue;
        // One bad entry costs only itself; the remaining keys are still read.
        if (!it->is_string()) {
            // The value itself may be a secret: only the key is named.
            log()->warn("{}: \"{}\" is not text, the built-in value is used", FILE_NAME, k.name);
            continue;
        }
        // An empty string in the file counts as a value and replaces the built-in one.
        field(s, k) = QString::fromStdString(it->get<std::string>());
    }
    return s;
}

void MakerSettings::save() const
{
    // field() hands out a mutable reference, which a const object cannot give, hence the copy.
    MakerSettings copy = *this;
    loadsave::Json out = loadsave::Json::object();
    for (const Key &k : KEYS)
        out[k.name] = field(copy, k).toStdString();
    loadsave::save_settings(out, FILE_NAME);
}

std::optional<TrackerPlace> MakerSettings::place(const QString &category) const
{
    // The match is exact and case-sensitive: "Diagnostics" yields nothing.
    if (category == QLatin1String("diagnostics"))
        return diagnostics;
    if (category == QLatin1String("messages"))
        return messages;
    return std::nullopt;
}
