#pragma once
// Zeroing a second- or third-line jaw: the jaw drives closed on a current limit and takes where it
// stops as its zero. The operator picks the current from a short table; the choice is shared by
// every arm of a line and kept in one settings file per line.
#include <QString>
#include <QStringList>

#include <string_view>

namespace jaw_zeroing {

inline const QStringList SETTINGS{QStringLiteral("800mA"), QStringLiteral("1000mA"), QStringLiteral("1200mA")};
// What a module shows before any file was read, and after a file it cannot use.
inline const QString DEFAULT_SETTING = QStringLiteral("1000mA");
// What a usable file without the key gives.
inline const QString ABSENT_SETTING = QStringLiteral("800mA");
inline constexpr char KEY[] = "jaw_current_setting";

// The current demand of a setting. Every demand closes the jaw (a negative current); a setting
// outside the table gets the smallest closing current, never an opening one.
int current_for(const QString &setting);
// The setting kept in the settings file `file`: the default when the file is missing, unreadable,
// not an object, or holds no setting of the table; ABSENT_SETTING when it lacks the key.
QString load(std::string_view file);
// Keeps `setting` in `file`; false (and logged) when it could not be written.
bool save(std::string_view file, const QString &setting);
// What a module says when save() failed.
inline const QString NOT_SAVED =
    QStringLiteral("The zeroing current is used now but could not be saved: it is lost at the next start.");

} // namespace jaw_zeroing
