/*
 * Stateless conversions between the text, corners and angles used on screen and the numbers a
 * board packet carries. Names go out through the cut and then the byte list, and come back through
 * the decoder. Where input can be unusable, the function returns an empty optional instead of a
 * partial result; the rotation falls back to a zero vector.
 */
#include "products/devices/slot_values.h"

#include <Eigen/Geometry>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace slot_values {

namespace {

constexpr double DEG = M_PI / 180.0;

} // namespace

QString cut_preset_name(const QString &name)
{
    QString out;
    int bytes = 0;
    int characters = 0;
    // Walk whole code points, so a surrogate pair is never split either.
    for (qsizetype i = 0; i < name.size() && characters < PRESET_NAME_BYTES;) {
        const qsizetype step = (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) ? 2 : 1;
        const QString character = name.mid(i, step);
        const int size = int(character.toUtf8().size());
        // Stops at the first character that does not fit instead of skipping it, so the result
        // stays a true prefix even if a shorter character follows.
        if (bytes + size > PRESET_NAME_BYTES)
            break;
        out += character;
        bytes += size;
        ++characters;
        i += step;
    }
    return out;
}

std::vector<int32_t> preset_name_payload(const QString &name)
{
    const QByteArray utf8 = cut_preset_name(name).toUtf8();
    std::vector<int32_t> out(PRESET_NAME_BYTES, 0);
    // The cut guarantees at most 8 bytes, so the index stays inside the list. Going through
    // uint8_t keeps bytes above 127 positive: 0xC3 becomes 195, not -61.
    for (qsizetype i = 0; i < utf8.size(); ++i)
        out[size_t(i)] = uint8_t(utf8[i]);
    return out;
}

std::optional<QString> decode_preset_name(const std::vector<double> &bytes)
{
    QByteArray raw;
    for (double v : bytes) {
        // Written as a negated condition because NaN fails every comparison and is thus rejected
        // too, before the conversion to int.
        if (!(v >= 0 && v <= 255 && v == std::trunc(v)))
            return std::nullopt;
        raw.append(char(int(v)));
    }
    // Only the ends are trimmed; a zero between other bytes stays in the text. All zeros give an
    // empty name, which differs from no name.
    qsizetype begin = 0, end = raw.size();
    while (begin < end && raw[begin] == '\0')
        ++begin;
    while (end > begin && raw[end - 1] == '\0')
        --end;
    return QString::fromUtf8(raw.mid(begin, end - begin));
}

std::optional<std::array<int, 4>> parse_ip_address(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString &p = parts[i];
        // At most three ASCII digits reach toInt, so it cannot overflow. Leading zeros pass and
        // are read as decimal: "007" gives 7.
        if (p.isEmpty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }))
            return std::nullopt;
        const int v = p.toInt();
        if (v > 255)
            return std::nullopt;
        out[size_t(i)] = v;
    }
    return out;
}

std::optional<QString> ip_text(const std::vector<double> &values, std::size_t first)
{
    if (values.size() < first + 4)
        return std::nullopt;
    QStringList parts;
    // The cast drops any fraction toward zero, so 7.9 is written as 7.
    for (std::size_t i = first; i < first + 4; ++i)
        parts << QString::number(static_cast<long long>(values[i]));
    return parts.join(QLatin1Char('.'));
}

std::array<double, 6> sorted_box(const std::array<double, 3> &corner1, const std::array<double, 3> &corner2)
{
    std::array<double, 6> out{};
    for (size_t axis = 0; axis < 3; ++axis) {
        out[axis] = std::min(corner1[axis], corner2[axis]);
        out[axis + 3] = std::max(corner1[axis], corner2[axis]);
    }
    return out;
}

std::array<double, 3> rotation_vector_from_rpy_deg(double roll, double pitch, double yaw)
{
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(yaw * DEG, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(pitch * DEG, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(roll * DEG, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    // The extracted angle lies between 0 and pi, so a roll of 270 degrees comes back as -pi/2
    // about x.
    const Eigen::AngleAxisd aa(r);
    const Eigen::Vector3d v = aa.axis() * aa.angle();
    // A NaN or infinite angle ends here and yields the same vector as no rotation.
    if (!v.allFinite())
        return {0.0, 0.0, 0.0};
    return {v.x(), v.y(), v.z()};
}

std::optional<std::array<int, 2>> port_bytes(long long port)
{
    if (port < 0 || port > 65535)
        return std::nullopt;
    // 8000 splits into 31 and 64, since 31 * 256 + 64 = 8000.
    return std::array<int, 2>{int(port >> 8), int(port & 0xFF)};
}

} // namespace slot_values
