/*
 * Supplies the about panel's texts, opens license folders in the system's file browser and
 * registers panels by name. The texts are built on each call from shared constants. Registration
 * ties a class name to a layout and a function that gives the panel object, either directly here
 * or through the other modules' own register functions.
 */
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_panels.h"

#include "constants.h"
#include "hudpanels/modules/connection_setup.h"
#include "hudpanels/modules/datalogger_setup.h"
#include "hudpanels/modules/display_settings.h"
#include "hudpanels/modules/health_panel.h"
#include "hudpanels/modules/load_stored_data.h"
#include "hudpanels/modules/report_details_panel.h"
#include "hudpanels/modules/product_setup_v2/product_setup.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/modules/view_3d_settings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

QString AboutPanel::title() const
{
    return QStringLiteral("Halcyra Control Pro ") + QString::fromLatin1(constants::VERSION_NUMBER);
}

QString AboutPanel::notice() const
{
    return QStringLiteral("Copyright DazozidEduzaze. All rights reserved.");
}

QString AboutPanel::offer() const
{
    // The two-argument arg() fills %1 and %2 in one pass, so a percent sign inside the first value
    // is not taken for a marker.
    return QStringLiteral(
               "This program contains libraries licensed under the GNU Lesser General Public License. "
               "A copy of their source code can be requested by e-mail to %1; please name the library "
               "and the version of this program (%2).")
        .arg(QString::fromLatin1(constants::SUPPORT_EMAIL), QString::fromLatin1(constants::VERSION_NUMBER));
}

QString AboutPanel::license_folder() const
{
    // Built from the executable's folder, not the working directory: a program in /opt/station
    // gives /opt/station/licenses, whether or not that exists.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("licenses"));
}

bool AboutPanel::open_license(const QString &folder_path)
{
    const QFileInfo info(folder_path);
    // A plain file is refused as well as a missing path, since openUrl below would open a file in
    // its own program.
    if (!info.isDir())
        return false;
#ifdef Q_OS_WIN
    const QString explorer = QDir(qEnvironmentVariable("WINDIR")).filePath(QStringLiteral("explorer.exe"));
    // True means that the process started, not that the folder came up. The path is converted
    // because Qt's own paths use forward slashes.
    return QProcess::startDetached(explorer, {QDir::toNativeSeparators(info.absoluteFilePath())});
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
#endif
}

namespace hudpanels_modules {

void register_panels()
{
    panel_registry::register_panel(QStringLiteral("AboutPanel"), QString::fromLatin1(AboutPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new AboutPanel; });
    register_report_details_panel();
    register_connection_setup();
    register_datalogger_setup();
    register_load_data_panel();
    register_product_setup();
    register_controller_setup_panels();
    register_health_panel();
    register_display_settings();
    // One 3D view settings panel for the station: the menu gets the one that exists.
    panel_registry::register_panel(QStringLiteral("View3DSettings"), QString::fromLatin1(View3DSettings::LAYOUT),
                                   [](const QVariantList &) -> QObject * {
                                       // The pointer is read at each request, not at registration,
                                       // so a panel made in between is found.
                                       return View3DSettings::instance ? View3DSettings::instance : new View3DSettings;
                                   });
}

} // namespace hudpanels_modules
