/*
 * Uses SerialDirectConnection on a pseudo-terminal in the order of a real session: refused calls
 * while closed, open, send, poll, close. No test pumps events for the transfer, so the bytes must
 * move inside the blocking calls themselves.
 */
#include "HC_Core/connections/serial_direct_connection.h"

#include "pty_pair.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <termios.h>

// The firmware writer's use: open, write, poll for the answer, close; no event loop runs.
TEST(SerialDirectConnection, WritesAndReadsWithoutAnEventLoop)
{
    qt_test_app();
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialDirectConnection serial(SerialSettings{pty.port_name(), 57600});
    EXPECT_FALSE(serial.connected());
    EXPECT_EQ(serial.read_bytes(), std::nullopt);
    EXPECT_EQ(serial.send_bytes("x"), SEND_FAILED);

    ASSERT_TRUE(serial.open());
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.device_fd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));

    EXPECT_EQ(serial.send_bytes(QByteArray("\x7f\x00", 2)), 2);
    EXPECT_EQ(pty.read_device(), std::string("\x7f\x00", 2));

    EXPECT_EQ(serial.read_bytes(), QByteArray()); // nothing waiting: empty, not an error
    ASSERT_TRUE(pty.write_device("\x79 and more"));
    QByteArray got;
    // The answer is 10 bytes, so reads of 4 need at least three rounds (4, 4 and 2). The limit of
    // 200 rounds ends the poll if the bytes never come.
    for (int i = 0; i < 200 && got.size() < 10; ++i)
        got += serial.read_bytes(4).value_or(QByteArray());
    EXPECT_EQ(got, "\x79 and more");

    serial.disconnect();
    EXPECT_FALSE(serial.connected());
    EXPECT_EQ(serial.read_bytes(), std::nullopt);
}

TEST(SerialDirectConnection, AMissingPortDoesNotOpen)
{
    qt_test_app();
    SerialDirectConnection serial(SerialSettings{"/nonexistent/ttyUSB9"});
    EXPECT_FALSE(serial.open());
    // connect() goes through open(), so the same missing port shows up as a result code.
    EXPECT_EQ(QCoro::waitFor(serial.connect()), ConnectResult::OPEN_FAILED);
}
