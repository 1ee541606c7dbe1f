#pragma once
// The arm's on-board computer for a test: openssh's server on 127.0.0.1 started, and the station's
// login and known hosts set so that it is the computer the station logs in to. Include it only in
// tests linked with the sshd fixture and the on-board computer's session.
#include "HC_Core/update/onboard/onboard_computer_settings.h"
#include "sshd_server.h"

#include <filesystem>

// Empty when the server runs and the station trusts it, else why not.
inline QString serve_as_onboard_computer(SshdServer &server, const std::filesystem::path &settings_folder)
{
    if (const QString error = server.start(); !error.isEmpty())
        return error;
    onboard::OnboardComputerSettings settings;
    settings.port = server.port();
    settings.password = server.password();
    settings.save();
    server.write_known_hosts(settings_folder / onboard::OnboardComputerSettings::KNOWN_HOSTS_FILE);
    return {};
}
