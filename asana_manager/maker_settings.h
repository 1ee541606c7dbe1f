#pragma once
// Where the station reaches the maker and with what: the update server's address and login, the
// task tracker's address, the fallback tracker token and the tracker's project and section ids of
// the two report categories. They live in one owner-only file of the settings folder; every key
// missing from it (or of the wrong kind) takes the value this build was made with.
//
// The login and the token are secrets: they are held in memory, never logged and never shown.
#include <QString>

#include <optional>

struct TrackerPlace {
    QString project;
    QString section;
};

struct MakerSettings {
    static constexpr char FILE_NAME[] = "maker_services_settings.json";

    // Base address of the update server; the token file and the update requests hang off it.
    QString update_server_url;
    QString update_user;
    QString update_password;
    // Used when the token file cannot be fetched.
    QString fallback_token;
    // Base address of the tracker's REST interface.
    QString tracker_url;
    TrackerPlace diagnostics;
    TrackerPlace messages;

    // The values this build was made with.
    static MakerSettings built_in();
    // The settings file over the built-in values. A missing file is written with the built-in
    // values so the maker's staff find every key in one place; an unreadable one is kept aside by
    // the settings store and the built-in values are used.
    static MakerSettings load();
    // Writes every key (owner-only, like every settings file). Throws what the store throws.
    void save() const;

    // The project and section of a report category ("diagnostics" or "messages"); nothing for any
    // other category.
    std::optional<TrackerPlace> place(const QString &category) const;
};
