#include "hudpanels/update_modules/release_version.h"

#include <QRegularExpression>

#include <tuple>

namespace release_version {

std::optional<Version> parse(const QString &text)
{
    // Separators before the suffixes are optional ("1.0rc1", "1.0-rc1", "1.0.post1", "1.0post1").
    static const QRegularExpression pattern(
        QStringLiteral("^v?(\\d+(?:\\.\\d+)*)"
                       "(?:[-_.]?(a|alpha|b|beta|rc|c)[-_.]?(\\d*))?"
                       "(?:[-_.]?(post|rev|r)[-_.]?(\\d*))?"
                       "(?:[-_.]?(dev)[-_.]?(\\d*))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    Version v;
    for (const QString &part : m.captured(1).split(u'.')) {
        bool ok = false;
        const long long n = part.toLongLong(&ok);
        if (!ok)
            return std::nullopt; // a part too long for a number is no version we can order
        v.release.push_back(n);
    }
    auto number = [](const QString &digits) -> std::optional<long long> {
        if (digits.isEmpty())
            return 0;
        bool ok = false;
        const long long n = digits.toLongLong(&ok);
        return ok ? std::optional<long long>(n) : std::nullopt;
    };
    if (m.capturedLength(2) > 0) {
        const QString kind = m.captured(2).toLower();
        const char letter = kind.startsWith(u'a') ? 'a' : kind.startsWith(u'b') ? 'b' : 'c';
        const auto n = number(m.captured(3));
        if (!n)
            return std::nullopt;
        v.pre = std::make_pair(letter, *n);
    }
    if (m.capturedLength(4) > 0) {
        v.post = number(m.captured(5));
        if (!v.post)
            return std::nullopt;
    }
    if (m.capturedLength(6) > 0) {
        v.dev = number(m.captured(7));
        if (!v.dev)
            return std::nullopt;
    }
    return v;
}

namespace {

// A sortable key: release parts without trailing zeros, then the pre-release (a development
// release of a bare release sorts before every pre-release of it), the post-release, the
// development release (absent sorts after present).
using Key = std::tuple<std::vector<long long>, std::pair<int, long long>, long long, std::pair<int, long long>>;

Key key(const Version &v)
{
    std::vector<long long> release = v.release;
    while (!release.empty() && release.back() == 0)
        release.pop_back();
    std::pair<int, long long> pre;
    if (v.pre)
        pre = {v.pre->first == 'a' ? 1 : v.pre->first == 'b' ? 2 : 3, v.pre->second};
    else if (v.dev && !v.post)
        pre = {0, 0}; // 1.0.dev1 before 1.0a1
    else
        pre = {4, 0}; // the release itself
    const long long post = v.post ? *v.post : -1;
    const std::pair<int, long long> dev = v.dev ? std::make_pair(0, *v.dev) : std::make_pair(1, 0LL);
    return {release, pre, post, dev};
}

} // namespace

int compare(const Version &a, const Version &b)
{
    const Key ka = key(a);
    const Key kb = key(b);
    return ka < kb ? -1 : kb < ka ? 1 : 0;
}

std::optional<int> compare(const QString &a, const QString &b)
{
    const auto va = parse(a);
    const auto vb = parse(b);
    if (!va || !vb)
        return std::nullopt;
    return compare(*va, *vb);
}

std::optional<QString> installer_name(const QString &version, bool windows, bool lite)
{
    const QString text = version.trimmed();
    if (!parse(text))
        return std::nullopt;
    // Only what a release number can hold goes into a file name.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    QString name = QStringLiteral("DazozidEduzaze");
    if (!windows)
        name += QStringLiteral("_LINUX");
    if (lite)
        name += QStringLiteral("_LITE");
    name += QStringLiteral("_V") + QString(text).replace(u'.', u'_');
    name += windows ? QStringLiteral("_installer.exe") : QStringLiteral(".zip");
    return name;
}

} // namespace release_version
