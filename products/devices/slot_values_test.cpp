/*
 * Checks the slot value conversions against hand-worked results, with most cases placed right at a
 * limit: the eighth byte of a name, 255 in an address, 65535 for a port. Rejected input is
 * expected as an empty optional. The combined rotation is checked by rebuilding its matrix from
 * the returned vector, not by comparing vector components.
 */
#include "products/devices/slot_values.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

using namespace slot_values;

TEST(PresetName, CutToEightBytesAtACharacterBoundary)
{
    struct Case {
        QString name;
        QString kept;
    };
    // The last two filled cases sit on either side of the limit: five letters plus a 4-byte
    // character need 9 bytes, four letters plus the same character need exactly 8.
    const Case cases[] = {
        {QStringLiteral("Deployment"), QStringLiteral("Deployme")},
        {QStringLiteral("Home"), QStringLiteral("Home")},
        // Eight two-byte characters: only four fit.
        {QStringLiteral("ääääääää"), QStringLiteral("ääää")},
        // A three-byte character that would straddle byte 8 is left out whole.
        {QStringLiteral("abc€€"), QStringLiteral("abc€")},
        // A character outside the basic plane (4 bytes, two UTF-16 units) is kept or dropped whole.
        {QStringLiteral("abcde") + QString::fromUcs4(U"\U0001F600"), QStringLiteral("abcde")},
        {QStringLiteral("abcd") + QString::fromUcs4(U"\U0001F600"), QStringLiteral("abcd") + QString::fromUcs4(U"\U0001F600")},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cut_preset_name(c.name), c.kept) << c.name.toStdString();
        const auto payload = preset_name_payload(c.name);
        // Fatal on a wrong size, because the loop below indexes eight entries.
        ASSERT_EQ(payload.size(), 8u);
        const QByteArray kept = c.kept.toUtf8();
        // The expected bytes are read as unsigned, so a two-byte character such as ä must appear
        // as 195 and 164. Past the end of the kept name the padding must be zero.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(payload[size_t(i)], i < kept.size() ? int(uint8_t(kept[i])) : 0) << c.name.toStdString() << i;
    }
}

TEST(PresetName, DecodesLenientlyAndStripsZeros)
{
    EXPECT_EQ(decode_preset_name({0, 'H', 'o', 'm', 'e', 0, 0, 0}), QStringLiteral("Home"));
    // Cut mid-character by another tool: the rest of the name survives.
    const QString cut = decode_preset_name({'a', 'b', 0xC3, 0, 0, 0, 0, 0}).value_or(QString());
    // If decoding returned nothing, value_or would supply an empty string and both checks would
    // fail without dereferencing an empty optional.
    EXPECT_TRUE(cut.startsWith(QStringLiteral("ab")));
    // Two letters plus one replacement character: the trailing zeros are stripped before decoding,
    // which leaves 0xC3 as an incomplete sequence at the end.
    EXPECT_EQ(cut.size(), 3);
    // An empty optional never equals a QString, so these two lines also prove that a name was
    // returned, though an empty one.
    EXPECT_EQ(decode_preset_name({}), QString());
    EXPECT_EQ(decode_preset_name({0, 0, 0}), QString());
    // Values that are no bytes hold no name at all.
    for (const std::vector<double> &numbers : std::vector<std::vector<double>>{
             {72.5, 0, 0}, {'H', 256, 0}, {'H', -1}, {1e9}, {'H', std::nan("")}})
        EXPECT_FALSE(decode_preset_name(numbers)) << numbers.front();
}

TEST(IpAddress, OnlyFourPlainNumbersUpTo255)
{
    EXPECT_EQ(parse_ip_address(QStringLiteral("192.168.2.4")), (std::array<int, 4>{192, 168, 2, 4}));
    EXPECT_EQ(parse_ip_address(QStringLiteral("0.0.0.0")), (std::array<int, 4>{0, 0, 0, 0}));
    // These break the rules one by one: range, number of parts, empty part, letters, signs, blanks
    // and length. A plain toInt would accept the plus sign, so the digit check has to catch it.
    for (const char *bad : {"192.168.2.256", "192.168.2", "192.168.2.4.5", "192.168..4", "a.b.c.d", "-1.2.3.4",
                            "+1.2.3.4", " 1.2.3.4", "1.2.3.4 ", "1234.2.3.4", ""})
        EXPECT_FALSE(parse_ip_address(QString::fromLatin1(bad))) << bad;
    // The offset skips the two leading values, and the address uses exactly the four that remain.
    EXPECT_EQ(ip_text({1, 2, 192, 168, 0, 7}, 2), QStringLiteral("192.168.0.7"));
    EXPECT_FALSE(ip_text({1, 2, 3}, 0));
}

TEST(Box, CornersSortedPerAxis)
{
    EXPECT_EQ(sorted_box({10, -5, 3}, {-2, 8, 1}), (std::array<double, 6>{-2, -5, 1, 10, 8, 3}));
    // Swapping the corners must not change the box.
    EXPECT_EQ(sorted_box({-2, -5, 1}, {10, 8, 3}), sorted_box({10, 8, 3}, {-2, -5, 1}));
}

TEST(RotationVector, ExtrinsicXyzAnglesInDegrees)
{
    // Compares each component with an absolute tolerance, since the trigonometry leaves rounding
    // errors that exact equality would reject.
    auto near = [](std::array<double, 3> a, std::array<double, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[size_t(i)] - b[size_t(i)]) > 1e-9)
                return false;
        return true;
    };
    EXPECT_TRUE(near(rotation_vector_from_rpy_deg(0, 0, 0), {0, 0, 0}));
    EXPECT_TRUE(near(rotation_vector_from_rpy_deg(90, 0, 0), {M_PI / 2, 0, 0}));
    // A rotation vector has no separate sign for its angle: a negative yaw shows up as a vector
    // pointing along negative z.
    EXPECT_TRUE(near(rotation_vector_from_rpy_deg(0, 0, -45), {0, 0, -M_PI / 4}));
    // Composite: the vector must rebuild Rz(30) * Ry(20) * Rx(10), not the intrinsic order.
    const auto v = rotation_vector_from_rpy_deg(10, 20, 30);
    const Eigen::Vector3d rv(v[0], v[1], v[2]);
    // The vector's length is the angle in radians and its direction is the axis, so this undoes
    // the conversion.
    const Eigen::Matrix3d got = Eigen::AngleAxisd(rv.norm(), rv.normalized()).toRotationMatrix();
    const double d = M_PI / 180;
    const Eigen::Matrix3d want = (Eigen::AngleAxisd(30 * d, Eigen::Vector3d::UnitZ()) *
                                  Eigen::AngleAxisd(20 * d, Eigen::Vector3d::UnitY()) *
                                  Eigen::AngleAxisd(10 * d, Eigen::Vector3d::UnitX()))
                                     .toRotationMatrix();
    EXPECT_TRUE(got.isApprox(want, 1e-9));
    // Rotations about a single axis come out the same in either order. Only a composite one can
    // tell them apart, so the reversed product must not match.
    const Eigen::Matrix3d intrinsic = (Eigen::AngleAxisd(10 * d, Eigen::Vector3d::UnitX()) *
                                       Eigen::AngleAxisd(20 * d, Eigen::Vector3d::UnitY()) *
                                       Eigen::AngleAxisd(30 * d, Eigen::Vector3d::UnitZ()))
                                          .toRotationMatrix();
    EXPECT_FALSE(got.isApprox(intrinsic, 1e-6));
}

TEST(Port, BigEndianBytes)
{
    EXPECT_EQ(port_bytes(8000), (std::array<int, 2>{31, 64}));
    EXPECT_EQ(port_bytes(0), (std::array<int, 2>{0, 0}));
    EXPECT_EQ(port_bytes(65535), (std::array<int, 2>{255, 255}));
    // One step beyond each end of the range must be refused, not wrapped to 0 or 65535.
    EXPECT_FALSE(port_bytes(65536));
    EXPECT_FALSE(port_bytes(-1));
}
