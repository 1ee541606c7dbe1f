/*
 * Exercises firmware loading on real files in temporary directories that are removed after each
 * test. It covers both storage forms, the refusals with their error texts, and the line splitter
 * on its own.
 */
#include "HC_Core/update/bootloader/firmware_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The QFile closes as it goes out of scope, so the content is flushed before the caller opens the
// path.
QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

TEST(OpenFileDirect, HexFilesAreRawLinesWithTheirEndsKept)
{
    QTemporaryDir dir;
    // The first record sets the upper address to 0x0802 and the second carries four bytes at
    // offset 0, hence the range 0x08020000 up to, but not including, 0x08020004.
    const QByteArray text = ":020000040802F0\r\n:0400000001020304F2\r\n:00000001FF\r\n";
    const auto file = open_file_direct(write_file(dir, QStringLiteral("image.v2.hex"), text));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format, "hex");
    EXPECT_EQ(file->lines, (HexImage{":020000040802F0\r\n", ":0400000001020304F2\r\n", ":00000001FF\r\n"}));
    EXPECT_EQ(check_hex(file->lines), (HexRange{0x08020000, 0x08020004, 4}));
}

TEST(OpenFileDirect, BinFilesAreTheirBytes)
{
    QTemporaryDir dir;
    // The explicit length is needed because the leading zero would end a C string; the line-end
    // bytes inside must pass through unsplit.
    const QByteArray bytes("\x00\x0A\r\n\xFF", 5);
    const auto file = open_file_direct(write_file(dir, QStringLiteral("image.bin"), bytes));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->format, "bin");
    EXPECT_EQ(file->binary, bytes);
    EXPECT_TRUE(file->lines.isEmpty());
}

TEST(OpenFileDirect, NothingForNoFile)
{
    QTemporaryDir dir;
    EXPECT_FALSE(open_file_direct(QString()));
    EXPECT_FALSE(open_file_direct(dir.filePath(QStringLiteral("missing.hex"))));
    // A directory exists but cannot be opened for reading as a file.
    EXPECT_FALSE(open_file_direct(dir.path()));
}

TEST(OpenFileDirect, AFileWithoutEndIsStoppedAtTheLimitWithItsReason)
{
    // A special file: it reports a size of 0 and never ends.
    QString error;
    EXPECT_FALSE(open_file_direct(QStringLiteral("/dev/zero"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("larger than %1 bytes").arg(MAX_FIRMWARE_FILE_BYTES))) << error.toStdString();
    QTemporaryDir dir;
    EXPECT_FALSE(open_file_direct(dir.filePath(QStringLiteral("missing.hex")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot be opened"))) << error.toStdString();
}

TEST(OpenFileDirect, ALastLineWithoutLineEndIsKeptAsItIs)
{
    EXPECT_EQ(split_lines_kept(":00000001FF\r\nabc"), (HexImage{":00000001FF\r\n", "abc"}));
    // Empty content gives no lines, not one empty line.
    EXPECT_TRUE(split_lines_kept({}).isEmpty());
}

} // namespace
