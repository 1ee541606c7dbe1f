#include "xlsx/lxw_zip_bridge.h"

#include <QFile>

#include <memory>
#include <vector>

namespace {
thread_local std::vector<std::unique_ptr<QFile>> t_open_files;
}

extern "C" {
// QuaZip's minizip: the device is a QIODevice; no global comment, QuaZip's own device functions.
void *zipOpen2(void *file, int append, const char **global_comment, void *file_functions);

__attribute__((visibility("default"))) void *zipOpen(const char *pathname, int append)
{
    if (!pathname)
        return nullptr;
    auto file = std::make_unique<QFile>(QFile::decodeName(pathname));
    void *zip = zipOpen2(file.get(), append, nullptr, nullptr);
    if (zip)
        t_open_files.push_back(std::move(file));
    return zip;
}
}

namespace xlsx::lxw_zip_bridge {

void release_files()
{
    for (auto &file : t_open_files)
        file->close();
    t_open_files.clear();
}

} // namespace xlsx::lxw_zip_bridge
