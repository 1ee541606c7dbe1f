/*
 * Keeps one folder path for the whole process and derives the urdfs and models paths from it on
 * each call; setting an empty path brings back the default.
 */
#include "visualisation/arms/arm_assets_folder.h"

#include <QCoreApplication>

namespace arm_assets_folder {

namespace {
QString &chosen()
{
    static QString folder;
    return folder;
}
} // namespace

QString folder()
{
    return chosen().isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/visualisation/assets") : chosen();
}

void set_folder(const QString &folder) { chosen() = folder; }
QString urdfs() { return folder() + QStringLiteral("/urdfs"); }
QString models() { return folder() + QStringLiteral("/models"); }

} // namespace arm_assets_folder
