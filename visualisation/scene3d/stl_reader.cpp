/*
 * Reads triangle meshes from binary or ASCII STL and gives either a complete mesh with bounds or
 * an error, with nothing in between. The path goes from a size-limited file read to parse_stl,
 * which picks the format by comparing the stored triangle count with the number of bytes, and on
 * to one of two parsers. Both parsers pass their corners to add_facet, so normals follow the same
 * rules in either format, and both compute the bounds once the last triangle is in. Each parser
 * checks its numbers before add_facet sees them.
 */
#include "stl_reader.h"

#include "HC_Core/bounded_read.h"

#include <QFile>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace scene3d {

namespace {

// 80 bytes of free header, then the 32-bit triangle count at offset 80.
constexpr std::int64_t HEADER_BYTES = 84;
// Twelve 4-byte floats and two trailing bytes that are skipped: 12 * 4 + 2 = 50.
constexpr std::int64_t TRIANGLE_BYTES = 50;

QString fail(const QString &name, const QString &what)
{
    return QStringLiteral("STL file \"%1\": %2").arg(name, what);
}

// Takes a double because ASCII numbers are parsed as one: 1e39 is finite there but lies beyond the
// largest float, about 3.4e38.
bool finite_float(double v)
{
    return std::isfinite(v) && std::abs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// Adds one flat triangle; the normal comes from the winding, or from the file when the triangle
// has no area.
void add_facet(MeshData &m, const Vec3 &file_normal, const Vec3 (&v)[3])
{
    const Vec3 e1{v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const Vec3 e2{v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    // Cross product of the two edges leaving the first corner: (0,0,0), (1,0,0), (0,1,0) gives
    // (0,0,1). Swapping two corners flips the sign.
    Vec3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Negated so that a NaN length comes in here too; huge but finite corners can overflow to one.
    if (!(len > 0)) {
        n = file_normal;
        len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    // A zero file normal or a length that overflowed to infinity cannot be normalised, so those
    // facets get +Z.
    if (len > 0 && std::isfinite(len))
        n = {n[0] / len, n[1] / len, n[2] / len};
    else
        n = {0, 0, 1};
    for (const auto &p : v)
        m.indices.push_back(m.add_vertex(p, n));
}

// Built from single bytes, so neither the host's byte order nor the alignment of `p` matters.
float read_le_float(const char *p)
{
    std::uint32_t bits = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
    float f;
    // Copies the bit pattern, where a cast would convert the integer's value: bytes 00 00 80 3F
    // are 0x3F800000, which is 1.0.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// higher bits. E8 03 00 00 reads as 1000.
std::uint32_t read_le_u32(const char *p)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

// Needs exactly 84 + 50 * count bytes, which parse_stl has established; the reads below do no
// bounds check of their own. One number that is not finite, in a normal as well as a corner, drops
// the mesh built so far.
StlResult parse_binary(const QByteArray &bytes, std::uint32_t count, const QString &name)
{
    if (count == 0)
        return {std::nullopt, fail(name, QStringLiteral("holds no triangles"))};
    MeshData m;
    // The count was checked against the file's size before this reserve.
    m.vertices.reserve(static_cast<std::size_t>(count) * 3 * MeshData::FLOATS_PER_VERTEX);
    m.indices.reserve(static_cast<std::size_t>(count) * 3);
    const char *p = bytes.constData() + HEADER_BYTES;
    for (std::uint32_t t = 0; t < count; ++t, p += TRIANGLE_BYTES) {
        float f[12];
        for (int k = 0; k < 12; ++k) {
            f[k] = read_le_float(p + 4 * k);
            if (!std::isfinite(f[k]))
                return {std::nullopt, fail(name, QStringLiteral("triangle %1 has a number that is not finite").arg(t + 1))};
        }
        const Vec3 v[3] = {{f[3], f[4], f[5]}, {f[6], f[7], f[8]}, {f[9], f[10], f[11]}};
        add_facet(m, {f[0], f[1], f[2]}, v);
    }
    m.compute_bounds();
    return {std::move(m), {}};
}

// Whitespace-separated words with the line each starts on.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {}

    // Returns a view into the text, empty only at its end. Newlines are counted while skipped in
    // front of a word, so line() afterwards tells where that word stands.
    std::string_view next()
    {
        while (pos_ < text_.size() && is_space(text_[pos_])) {
            if (text_[pos_] == '\n')
                ++line_;
            ++pos_;
        }
        const auto start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }

    // Stops on the newline, not past it, so that next() still counts it; otherwise later line
    // numbers would be one short.
    void skip_line()
    {
        while (pos_ < text_.size() && text_[pos_] != '\n')
            ++pos_;
    }

    int line() const { return line_; }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

QString quoted(std::string_view word)
{
    if (word.empty())
        return QStringLiteral("the end of the file");
    // In a file without spaces a single word can be the whole file, so messages show 40 bytes at
    // most.
    constexpr std::size_t shown = 40;
    return QStringLiteral("\"%1\"").arg(QString::fromLatin1(word.data(), static_cast<qsizetype>(std::min(word.size(), shown))));
}

// Reads word by word, so after the "solid" line the layout does not matter: a facet may fill one
// line or seven. Keywords must match exactly, in lower case.
StlResult parse_ascii(const QByteArray &bytes, const QString &name)
{
    Words words(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QString error;
    // This and `number` store their message in `error` and return false. The || chains below stop
    // at the first failure, so a later check cannot overwrite the message.
    auto expect = [&](std::string_view wanted) {
        const auto got = words.next();
        if (got == wanted)
            return true;
        error = fail(name, QStringLiteral("line %1: expected \"%2\", found %3")
                               .arg(words.line())
                               .arg(QString::fromLatin1(wanted.data(), static_cast<qsizetype>(wanted.size())), quoted(got)));
        return false;
    };
    auto number = [&](float &out) {
        const auto got = words.next();
        double v = 0;
        // from_chars ignores the locale, so the decimal point is a dot everywhere. The whole word
        // must be used up: in "1.5.0" parsing ends after "1.5" and the word is refused.
        const auto [end, ec] = std::from_chars(got.data(), got.data() + got.size(), v);
        if (got.empty() || ec != std::errc() || end != got.data() + got.size()) {
            error = fail(name, QStringLiteral("line %1: expected a number, found %2").arg(words.line()).arg(quoted(got)));
            return false;
        }
        // "nan" and "inf" parse without an error, so they have to be refused here.
        if (!finite_float(v)) {
            error = fail(name, QStringLiteral("line %1: number %2 is not finite").arg(words.line()).arg(quoted(got)));
            return false;
        }
        out = static_cast<float>(v);
        return true;
    };
    auto failed = [&] { return StlResult{std::nullopt, error}; };

    if (!expect("solid"))
        return failed();
    words.skip_line(); // the solid's name
    MeshData m;
    for (;;) {
        // At the end of the file the word is empty, which is not "facet" either, so a missing
        // "endsolid" is refused and the loop ends.
        const auto word = words.next();
        if (word == "endsolid")
            break;
        if (word != "facet") {
            return {std::nullopt, fail(name, QStringLiteral("line %1: expected \"facet\" or \"endsolid\", found %2")
                                                 .arg(words.line())
                                                 .arg(quoted(word)))};
        }
        Vec3 n{};
        if (!expect("normal") || !number(n[0]) || !number(n[1]) || !number(n[2]) || !expect("outer") || !expect("loop"))
            return failed();
        Vec3 v[3];
        for (auto &p : v) {
            if (!expect("vertex") || !number(p[0]) || !number(p[1]) || !number(p[2]))
                return failed();
        }
        if (!expect("endloop") || !expect("endfacet"))
            return failed();
        add_facet(m, n, v);
    }
    if (m.vertex_count() == 0)
        return {std::nullopt, fail(name, QStringLiteral("holds no triangles"))};
    m.compute_bounds();
    return {std::move(m), {}};
}

// Only a prefix test after leading white space. Fewer than five remaining bytes give a shorter
// piece, which compares unequal.
bool starts_with_solid(const QByteArray &bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i])))
        ++i;
    return bytes.mid(i, 5) == "solid";
}

} // namespace

// The size decides first: a count of 2 fits a file of 84 + 2 * 50 = 184 bytes, whatever the header
// says. Only without such a match does the text matter, and a text under 84 bytes goes straight to
// the ASCII parser.
StlResult parse_stl(const QByteArray &bytes, const QString &name)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size == 0)
        return {std::nullopt, fail(name, QStringLiteral("is empty"))};
    if (size >= HEADER_BYTES) {
        const std::uint32_t count = read_le_u32(bytes.constData() + 80);
        // 64-bit arithmetic: a hostile count cannot wrap around to match the size.
        const std::int64_t expected = HEADER_BYTES + static_cast<std::int64_t>(count) * TRIANGLE_BYTES;
        if (expected == size)
            return parse_binary(bytes, count, name);
        // A binary header may begin with "solid" too; text has no NUL bytes.
        if (!starts_with_solid(bytes) || bytes.contains('\0')) {
            return {std::nullopt, fail(name, QStringLiteral("binary STL says %1 triangles (%2 bytes) but the file has %3 bytes")
                                                 .arg(count)
                                                 .arg(expected)
                                                 .arg(size))};
        }
    } else if (!starts_with_solid(bytes)) {
        return {std::nullopt, fail(name, QStringLiteral("is truncated: %1 bytes is shorter than a binary STL header").arg(size))};
    }
    return parse_ascii(bytes, name);
}

StlResult read_stl(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {std::nullopt, fail(path, QStringLiteral("does not exist"))};
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, fail(path, QStringLiteral("cannot be opened: %1").arg(file.errorString()))};
    if (file.size() > STL_MAX_FILE_BYTES)
        return {std::nullopt, fail(path, QStringLiteral("is too large (%1 bytes)").arg(file.size()))};
    // Counted while read as well: a special file reports a size of 0.
    const std::optional<QByteArray> bytes = read_at_most(file, STL_MAX_FILE_BYTES);
    if (!bytes)
        return {std::nullopt, fail(path, QStringLiteral("is too large (more than %1 bytes)").arg(STL_MAX_FILE_BYTES))};
    // A read that failed half way leaves bytes too; without this check they would be reported as a
    // malformed STL.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, fail(path, QStringLiteral("cannot be read: %1").arg(file.errorString()))};
    return parse_stl(*bytes, path);
}

} // namespace scene3d
