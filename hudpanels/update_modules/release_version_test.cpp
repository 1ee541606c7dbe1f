/*
 * Checks the version ordering and the installer names from tables: one ascending list compared
 * pairwise, then two lists of single cases. The comparisons use the text overload, so the parsing
 * pattern and the sort key are exercised together.
 */
#include "hudpanels/update_modules/release_version.h"

#include <QStringList>

#include <gtest/gtest.h>

using release_version::compare;
using release_version::installer_name;

TEST(ReleaseVersion, OrdersDevPreReleasePost)
{
    // Each is older than every one after it.
    const QStringList order{"3.11.20",   "3.12.0.dev1", "3.12.0a1", "3.12.0b1", "3.12.0rc1",
                            "3.12.0",    "3.12.0.post1", "3.12.1.dev0", "3.12.10", "10.0"};
    // All 100 pairs of the ten texts are compared, in both directions and each with itself, so a
    // lopsided comparison fails too. "10.0" stands last because it would sort first as text.
    for (int i = 0; i < order.size(); ++i)
        for (int j = 0; j < order.size(); ++j)
            EXPECT_EQ(compare(order[i], order[j]), (i < j ? -1 : i > j ? 1 : 0)) << order[i].toStdString() << " vs "
                                                                                << order[j].toStdString();
}

TEST(ReleaseVersion, EqualShorterAndUnparsable)
{
    struct Case {
        const char *a;
        const char *b;
        std::optional<int> expected;
    };
    // An expected nothing differs from an expected 0: unreadable is not the same as equal. The
    // 23-digit part matches the pattern but does not fit a long long, so parse rejects it at the
    // conversion.
    const Case cases[] = {
        {"3.12", "3.12.0", 0},          // trailing zeros do not count
        {"3.12.0", "3.12.0\n", 0},      // the server's line end
        {"3.12", "3.12.1", -1},         // shorter is older when the rest is not zero
        {"3.2", "3.10", -1},             // parts compare as numbers, not as text
        {"3.12.0rc1", "3.12.0-rc.1", 0},
        {"", "3.12.0", std::nullopt},
        {"abc", "3.12.0", std::nullopt},
        {"3..1", "3.12.0", std::nullopt},
        {"3.12.0; rm -rf", "3.12.0", std::nullopt},
        {"3.12.0/../x", "3.12.0", std::nullopt},
        {"99999999999999999999999.1", "3.12.0", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compare(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(ReleaseVersion, InstallerNamesPerPlatformAndEdition)
{
    struct Case {
        const char *version;
        bool windows;
        bool lite;
        std::optional<QString> name;
    };
    // Only the dots turn into underscores, so "3.12.0rc1" keeps its suffix as "3_12_0rc1". The
    // last two texts already fail in parse and never reach the name building.
    const Case cases[] = {
        {"3.12.0", true, false, QStringLiteral("DazozidEduzaze_V3_12_0_installer.exe")},
        {"3.12.0", false, false, QStringLiteral("DazozidEduzaze_LINUX_V3_12_0.zip")},
        {"3.12.0", true, true, QStringLiteral("DazozidEduzaze_LITE_V3_12_0_installer.exe")},
        {"3.12.0rc1", false, true, QStringLiteral("DazozidEduzaze_LINUX_LITE_V3_12_0rc1.zip")},
        {" 3.12.1\n", false, false, QStringLiteral("DazozidEduzaze_LINUX_V3_12_1.zip")},
        {"../../evil", true, false, std::nullopt},
        {"latest", false, false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(installer_name(QString::fromLatin1(c.version), c.windows, c.lite), c.name) << c.version;
}
