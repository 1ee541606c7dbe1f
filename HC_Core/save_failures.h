#pragma once
// Saves the operator starts on the screen (a switch, a folder picked, a layout moved) must not end
// the station when the settings folder cannot be written, nor fail unseen in the log: each such
// save goes through `save_settings_or_report`, which logs the failure and hands it to
// `SaveFailures`, and the screen shows what it was told there. The change itself holds for this
// run, so the operator loses nothing but the file.
#include "HC_Core/loadsave.h"

#include <QObject>
#include <QString>

#include <string_view>

class SaveFailures : public QObject {
    Q_OBJECT
public:
    static SaveFailures &instance();
    // The last failure told, for a screen that opens after it.
    QString last() const { return last_; }
    void report(const QString &text);

signals:
    void reported(const QString &text);

private:
    using QObject::QObject;
    QString last_;
};

namespace loadsave {
// Writes `value` to the settings file `name`; true when it was written. On failure the text
// "<what> could not be saved (<reason>); the change holds until the station is closed." is logged
// and reported to SaveFailures. `what` names the setting for the operator ("The view layout").
bool save_settings_or_report(const Json &value, std::string_view name, const QString &what);
} // namespace loadsave
