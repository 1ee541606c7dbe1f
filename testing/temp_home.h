#pragma once
// Points HOME (and LOCALAPPDATA) at a fresh temporary folder for the life of the object, so the
// settings store and everything built on it work in a sandbox. Restores the old values after.
#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    std::filesystem::path home() const;
    // Where the settings store keeps its files under this home.
    std::filesystem::path settings_folder() const;
    // Puts a plain file where the settings folder goes, so no settings file can be written, not
    // even by root (whom permissions do not stop); the folder's files are gone.
    void block_settings_folder();

private:
    QTemporaryDir dir_;
    std::optional<std::string> old_home_;
    std::optional<std::string> old_localappdata_;
};
