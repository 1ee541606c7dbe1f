#pragma once
// Release numbers as the station and its update server write them: release parts ("3.12.0"),
// then at most one pre-release ("a1", "b2", "rc1"), one post-release (".post1") and one
// development release (".dev1"), in that order. Ordering: 3.11.20 < 3.12.0.dev1 < 3.12.0a1 <
// 3.12.0b1 < 3.12.0rc1 < 3.12.0 < 3.12.0.post1. Trailing zero parts do not count (3.12 == 3.12.0).
#include <QString>

#include <optional>
#include <vector>

namespace release_version {

struct Version {
    std::vector<long long> release;
    // 'a', 'b' or 'c' (rc) with its number.
    std::optional<std::pair<char, long long>> pre;
    std::optional<long long> post;
    std::optional<long long> dev;
};

// Nothing for a text that is no release number (surrounding white space is allowed).
std::optional<Version> parse(const QString &text);

// -1, 0 or 1 as a is older than, the same as or newer than b.
int compare(const Version &a, const Version &b);

// The same comparison of two texts; -1 (older), 0, 1 (newer) when both parse, nothing otherwise.
std::optional<int> compare(const QString &a, const QString &b);

// The station's installer for `version` (a text that parses): "DazozidEduzaze", "_LINUX" off
// Windows, "_LITE" for the lite edition, "_V" and the version with its dots as underscores, then
// "_installer.exe" (Windows) or ".zip". Nothing for a version that does not parse: no name is
// ever made from a text the server sent unchecked.
std::optional<QString> installer_name(const QString &version, bool windows, bool lite);

} // namespace release_version
