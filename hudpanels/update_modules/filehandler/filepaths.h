#pragma once
// The folders of update bundles: the download cache (`software` in the settings folder), the
// bundles shipped with the program (`hudpanels/update_modules/filehandler/software` beside it),
// the extraction folder (`temp_update_files` in the settings folder, emptied the first time it is
// used in a run) and the station's own download folder. The platform is a run-time value, so the
// Windows layout is built and tested everywhere.
#include <QString>

namespace filepaths {

// "Linux" or "Windows" on the platforms the station runs on; anything else is refused.
QString host_platform();

struct Folders {
    QString settings;
    QString download_software; // DOWNLOAD_SOFTWARE_PATH, also LOCAL_SOFTWARE_PATH
    QString included_software; // INCLUDED_SOFTWARE_PATH
    QString temp_update_files;
};

// The folders for `platform` under the settings folder, made when missing; the extraction folder
// is emptied on its first use in this process. Throws std::runtime_error "Unknown platform
// <name>" for a platform the station does not know, or when there is no settings folder.
Folders folders(const QString &platform = host_platform());

// The folder the shipped bundles are read from; tests point it elsewhere (empty: beside the program).
inline QString included_software_override;
QString included_software_path();

// Where the station's installer and "version.txt" go: $HOME/Downloads on Linux,
// %LOCALAPPDATA%\DazozidEduzaze on Windows; made when missing.
QString station_download_folder(bool windows);

} // namespace filepaths
