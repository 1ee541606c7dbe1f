#pragma once
// Where the arm models find their assets: visualisation/assets beside the program. Tests, which do
// not run from the program's folder, point it at the build tree's.
#include <QString>

namespace arm_assets_folder {

QString folder();
void set_folder(const QString &folder);
QString urdfs();
QString models();

} // namespace arm_assets_folder
