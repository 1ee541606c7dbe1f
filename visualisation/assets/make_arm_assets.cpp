// Writes the 3D assets the station loads into <build root>/visualisation/assets: the URDF models of
// every arm, end effector and link attachment, and the meshes of the arrows, the probe and the jaw
// fingers. Run by the build; everything is made here, nothing is copied from elsewhere.
#include "arm_designs.h"
#include "model_meshes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    // An unchanged file keeps its time, so nothing that depends on it is rebuilt.
    if (f.open(QIODevice::ReadOnly) && f.readAll() == bytes)
        return true;
    f.close();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_arm_assets: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_arm_assets <build root>\n");
        return 2;
    }
    const QString assets = QDir(QString::fromLocal8Bit(argv[1])).filePath("visualisation/assets");
    const QString urdfs = assets + "/urdfs/";
    const QString models = assets + "/models/";
    bool ok = true;
    for (const auto &table : {arm_assets::arm_urdfs(), arm_assets::end_effector_urdfs(), arm_assets::attachment_urdfs()})
        for (const auto &[path, text] : table)
            ok &= write(urdfs + path, text.toUtf8());
    for (const auto &[path, length] : arm_assets::finger_meshes())
        ok &= write(urdfs + path, arm_assets::binary_stl(arm_assets::finger(length), "jaw finger"));
    ok &= write(models + "curved_arrow.stl", arm_assets::binary_stl(arm_assets::curved_arrow(), "curved arrow"));
    ok &= write(models + "straight_arrow.stl", arm_assets::binary_stl(arm_assets::straight_arrow(), "straight arrow, mm"));
    ok &= write(models + "probe_dummy.stl", arm_assets::binary_stl(arm_assets::probe_dummy(), "probe stub"));
    ok &= write(models + "probe_end.stl", arm_assets::binary_stl(arm_assets::probe_end(), "probe tip"));
    if (!ok)
        return 1;
    // The build's stamp: written every run, so the run is not repeated until the generator changes.
    QFile stamp(assets + "/.made");
    return stamp.open(QIODevice::WriteOnly | QIODevice::Truncate) ? 0 : 1;
}
