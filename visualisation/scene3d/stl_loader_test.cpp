/*
 * Writes one complete and one cut-off ASCII STL to a temporary folder and loads both. The first
 * must give a mesh with its triangle and the given material, the second no mesh and the reader's
 * own error.
 */
#include "stl_loader.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace scene3d;

namespace {

TEST(StlLoader, AReadableFileBecomesAMeshAndABadOneNoObjectAtAll)
{
    qt_test_app();
    QTemporaryDir dir;
    const auto good = dir.filePath(QStringLiteral("good.stl"));
    const auto bad = dir.filePath(QStringLiteral("bad.stl"));
    for (const auto &[path, text] : {std::pair{good, QByteArray("solid s\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 "
                                                                 "vertex 0 1 0 endloop endfacet\nendsolid s\n")},
                                     std::pair{bad, QByteArray("solid s\nfacet normal 0 0 1 outer loop vertex 0 0 0\n")}}) {
        // The file object ends with each pass, which flushes and closes it before the loader opens
        // the path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const auto material = Material::coloured(Qt::red);
    const auto loaded = StlLoader::load(good, material);
    ASSERT_TRUE(loaded.mesh) << loaded.error.toStdString();
    EXPECT_EQ(loaded.mesh->geometry()->vertex_count(), 3u);
    EXPECT_EQ(loaded.mesh->material(), material);

    const auto refused = StlLoader::load(bad, material);
    EXPECT_FALSE(refused.mesh);
    // The text stops where the second "vertex" is due; the loader must hand on that message
    // unchanged.
    EXPECT_EQ(refused.error, read_stl(bad).error);
    EXPECT_TRUE(refused.error.contains(bad));
}

} // namespace
