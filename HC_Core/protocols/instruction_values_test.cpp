/*
 * Encodes a table of CBOR values with append_cbor() and compares each result with the bytes of
 * QCborValue::toCbor(). A mismatch names its value through describe(), and the loop goes on with
 * the next one.
 */
#include "HC_Core/protocols/instruction_values.h"

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The hand-written encoder must give exactly Qt's bytes, so either end may decode with Qt.
TEST(InstructionValues, AppendCborGivesTheBytesOfQtsEncoder)
{
    // CBOR stores a negative n as -1 - n, so lowest goes out as 2^63 - 1, the same argument as
    // highest. Negating lowest directly would overflow.
    const qint64 lowest = std::numeric_limits<qint64>::min(), highest = std::numeric_limits<qint64>::max();
    const QCborValue cases[] = {
        QCborValue(),
        QCborValue(nullptr),
        QCborValue(true),
        QCborValue(false),
        // Integers at every boundary of the argument's length, both signs.
        QCborValue(0), QCborValue(23), QCborValue(24), QCborValue(255), QCborValue(256), QCborValue(65535),
        QCborValue(65536), QCborValue(qint64(0xffffffffLL)), QCborValue(qint64(0x100000000LL)), QCborValue(highest),
        QCborValue(-1), QCborValue(-24), QCborValue(-25), QCborValue(-256), QCborValue(-257), QCborValue(lowest),
        QCborValue(0.0), QCborValue(-2.25), QCborValue(1e300), QCborValue(std::nan("")),
        QCborValue(std::numeric_limits<double>::infinity()),
        QCborValue(QByteArray("\x00\x01\xff", 3)), QCborValue(QByteArray(300, 'x')),
        QCborValue(QStringLiteral("")), QCborValue(QStringLiteral("Müller ✓")),
        QCborArray{1, 2.5, QByteArray("\x01\x02", 2), QCborArray{}, QCborArray{QStringLiteral("deep")}},
        QCborMap{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QCborArray{true, nullptr}}, {3, -4}},
        QCborValue(QCborTag(instruction_values::DATA_CHANNEL_TAG), QCborArray{QStringLiteral("name"), QByteArray("t")}),
        instruction_values::timeout_marker(),
        QCborValue(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)),
    };
    for (const QCborValue &value : cases) {
        // The buffer starts with text in it, so an encoder that cleared or overwrote out, and did
        // not append to it, would fail here.
        QByteArray out("prefix");
        instruction_values::append_cbor(out, value);
        // EXPECT, not ASSERT: one failing value does not hide the results of those after it.
        EXPECT_EQ(out, "prefix" + value.toCbor()) << instruction_values::describe(value);
    }
}

} // namespace
