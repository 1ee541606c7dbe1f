/*
 * Both old values are read before the constructor overwrites them, and the destructor puts them
 * back while the temporary folder still exists, since members are destroyed after its body.
 */
#include "temp_home.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Unset gives nullopt and empty gives an empty string, so restore() can tell them apart. The copy
// matters: a later setenv may invalidate getenv's pointer.
std::optional<std::string> current(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore(const char *name, const std::optional<std::string> &value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}
} // namespace

TempHome::TempHome() : old_home_(current("HOME")), old_localappdata_(current("LOCALAPPDATA"))
{
    const std::string path = dir_.path().toStdString();
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("LOCALAPPDATA", path.c_str(), 1);
}

TempHome::~TempHome()
{
    restore("HOME", old_home_);
    restore("LOCALAPPDATA", old_localappdata_);
}

std::filesystem::path TempHome::home() const
{
    return std::filesystem::path(dir_.path().toStdString());
}

std::filesystem::path TempHome::settings_folder() const
{
#ifdef _WIN32
    return home() / "DazozidEduzaze";
#else
    return home() / ".dazozideduzaze";
#endif
}

void TempHome::block_settings_folder()
{
    const std::filesystem::path folder = settings_folder();
    // The folder must go first, as fopen cannot open a directory for writing.
    std::filesystem::remove_all(folder);
    std::FILE *f = std::fopen(folder.string().c_str(), "w");
    if (f)
        std::fclose(f);
}
