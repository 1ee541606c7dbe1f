// The limit applied while reading outside files: counted on the bytes, not on the size a file
// reports.
#include "HC_Core/bounded_read.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(ReadAtMost, TheLimitIsOnTheBytesRead)
{
    // With limit 10, a size of 10 passes and 11 fails on the one extra byte. The sizes above 3 MiB
    // take several 1 MiB reads, so the count has to carry over from read to read.
    const struct {
        qsizetype size;
        qint64 limit;
        bool read;
    } cases[] = {{0, 10, true}, {10, 10, true}, {11, 10, false}, {(3 << 20) + 5, 3 << 20, false},
                 {(3 << 20) + 5, (3 << 20) + 5, true}};
    for (const auto &c : cases) {
        QByteArray data(c.size, 'x');
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const auto got = read_at_most(buffer, c.limit);
        EXPECT_EQ(got.has_value(), c.read) << c.size << " of " << c.limit;
        if (got)
            EXPECT_EQ(*got, data);
    }
}

TEST(ReadAtMost, ASpecialFileThatNeverEndsIsStopped)
{
    QFile zero(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly));
    EXPECT_EQ(zero.size(), 0);
    // The first read fills the 1 MiB limit and the second asks for one byte more, gets it and
    // gives up.
    EXPECT_FALSE(read_at_most(zero, 1 << 20));
}

} // namespace
