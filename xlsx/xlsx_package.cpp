/*
 * Checks that a path leads to a zip archive, hands out its parts as inflated bytes, and turns
 * relationship targets into part names. The constructor either leaves the archive open or throws.
 * After that has_part() and read_part() share the archive's current-file position, so each selects
 * its part anew, even though both are const. Failures of the archive go through fail(), which adds
 * the path.
 */
#include "xlsx/xlsx_package.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <QFile>
#include <QUrl>

#include <array>

namespace xlsx {
namespace {

// The first bytes of an OLE2 compound file: the old binary .xls format.
constexpr std::array<unsigned char, 8> kOle2Signature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr qint64 kReadChunk = 64 * 1024;

} // namespace

Package::Package(const QString &path, const Limits &limits) : path_(path), limits_(limits)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail({}, QStringLiteral("cannot be opened (%1)").arg(file.errorString()));
    const QByteArray head = file.read(static_cast<qint64>(kOle2Signature.size()));
    file.close();
    // A file shorter than the signature skips the comparison and is left for the zip check below
    // to judge.
    if (head.size() == static_cast<qsizetype>(kOle2Signature.size()) &&
        std::equal(kOle2Signature.begin(), kOle2Signature.end(), reinterpret_cast<const unsigned char *>(head.constData())))
        fail({}, QStringLiteral("not an xlsx workbook: it is an old binary .xls file (save it as .xlsx)"));

    zip_ = std::make_unique<QuaZip>(path);
    if (!zip_->open(QuaZip::mdUnzip))
        fail({}, QStringLiteral("not an xlsx workbook: not a zip package"));
}

Package::~Package()
{
    if (zip_)
        zip_->close();
}

bool Package::has_part(const QString &name) const
{
    return zip_->setCurrentFile(name, QuaZip::csInsensitive);
}

QByteArray Package::read_part(const QString &name) const
{
    if (!zip_->setCurrentFile(name, QuaZip::csInsensitive))
        fail(name, QStringLiteral("part is missing"));
    QuaZipFile member(zip_.get());
    if (!member.open(QIODevice::ReadOnly))
        fail(name, QStringLiteral("part cannot be read (damaged or encrypted)"));
    QByteArray out;
    std::array<char, kReadChunk> chunk{};
    for (;;) {
        const qint64 n = member.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (n < 0) {
            member.close();
            fail(name, QStringLiteral("part is damaged (it does not inflate)"));
        }
        if (n == 0)
            break;
        // Tested before appending, so the buffer never grows past the limit. With a limit of
        // 100000, a first chunk of 65536 passes and a second of 34465 fails (100001); a part of
        // exactly the limit is accepted.
        if (static_cast<std::int64_t>(out.size()) + n > limits_.max_part_bytes) {
            member.close();
            fail(name, QStringLiteral("part inflates past %1 bytes").arg(limits_.max_part_bytes));
        }
        out.append(chunk.data(), static_cast<qsizetype>(n));
    }
    member.close();
    // The checksum is compared when the member is closed, so the error code means something only
    // after close().
    if (member.getZipError() != UNZ_OK)
        fail(name, QStringLiteral("part is damaged (checksum or size mismatch)"));
    return out;
}

void Package::fail(const QString &part, const QString &reason) const
{
    throw Error(path_, part, reason);
}

std::optional<QString> resolve_part_name(const QString &source_part, const QString &target)
{
    // Decoding comes before splitting, so an encoded "%2E%2E" counts as "..". From
    // "xl/worksheets/sheet1.xml", the target "../media/a.png" drops "sheet1.xml", then
    // "worksheets", and gives "xl/media/a.png".
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    QStringList parts;
    if (!decoded.startsWith(u'/')) {
        parts = source_part.split(u'/', Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            parts.removeLast();
    }
    for (const QString &piece : decoded.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u".")
            continue;
        if (piece == u"..") {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(piece);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u'/');
}

} // namespace xlsx
