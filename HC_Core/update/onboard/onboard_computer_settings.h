#pragma once
// How the station logs in to an arm's on-board computer: the SSH port, the user and the password.
// They live in one owner-only file of the settings folder; a key that is missing (or of the wrong
// kind) takes its default: port 22, user "morvic", no password. Without a password no login is
// tried.
//
// The password is a secret: it is held in memory, never logged and never shown.
#include <QString>

#include <filesystem>
#include <optional>

namespace onboard {

struct OnboardComputerSettings {
    static constexpr char FILE_NAME[] = "onboard_computer_settings.json";
    // The station's own list of trusted on-board computer keys, in the settings folder.
    static constexpr char KNOWN_HOSTS_FILE[] = "known_hosts";

    int port = 22;
    QString user = QStringLiteral("morvic");
    QString password;

    // The settings file over the defaults; an unreadable file is kept aside by the settings store.
    static OnboardComputerSettings load();
    // Writes every key (owner-only). Throws what the settings store throws.
    void save() const;

    // Where the trusted keys are kept; nothing without a settings folder.
    static std::optional<std::filesystem::path> known_hosts_path();
};

} // namespace onboard
