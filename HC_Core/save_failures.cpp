/*
 * Turns an exception from a settings save into a log line, a kept text and a signal, so the caller
 * only sees false.
 */
#include "HC_Core/save_failures.h"

#include "HC_Core/hc_logging.h"

#include <exception>

namespace {
auto &log()
{
    static const auto logger = getLogger("HC_Core.save_failures");
    return logger;
}
} // namespace

SaveFailures &SaveFailures::instance()
{
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static SaveFailures *const failures = new SaveFailures;
    return *failures;
}

void SaveFailures::report(const QString &text)
{
    // Stored before the signal, so a slot that reads last() gets this text.
    last_ = text;
    emit reported(text);
}

namespace loadsave {

bool save_settings_or_report(const Json &value, std::string_view name, const QString &what)
{
    try {
        save_settings(value, name);
        return true;
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("%1 could not be saved (%2); the change holds until the station is closed.")
                                 .arg(what, QString::fromUtf8(e.what()));
        log()->error("{} [{}]", text.toStdString(), std::string(name));
        SaveFailures::instance().report(text);
        return false;
    }
}

} // namespace loadsave
