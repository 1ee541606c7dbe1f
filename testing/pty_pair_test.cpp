#include "pty_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(PtyPair, CarriesBytesBothWaysUntilUnplugged)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const int fd = ::open(pty.port_name().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);

    ASSERT_TRUE(pty.write_device(std::string("\x01\x00\x02", 3)));
    char buf[8] = {};
    ASSERT_EQ(::read(fd, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("\x01\x00\x02", 3));

    ASSERT_EQ(::write(fd, "abc", 3), 3);
    EXPECT_EQ(pty.read_device(), "abc");

    pty.unplug();
    // With the device side gone the port reports hang-up or an error, as a pulled cable does.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    EXPECT_LE(n, 0);
    ::close(fd);
}
