/*
 * Starts the program again after a failure and limits how often that happens. The count lives in
 * no file: each process hands the times of recent restarts to the next through the environment,
 * together with the wait that apply_restart_delay serves there.
 */
#include "HC_Core/recovery.h"

#include "HC_Core/hc_logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <spdlog/spdlog.h>

#include <unistd.h>

namespace recovery {

RestartPlan plan_restart(const QString &history, qint64 now_seconds)
{
    QStringList recent;
    for (const QString &part : history.split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 t = part.toLongLong(&ok);
        // Text that is no number, times in the future and times 60 s old or older are dropped; 59
        // s still counts.
        if (ok && t <= now_seconds && now_seconds - t < RESTART_WINDOW.count())
            recent << QString::number(t);
    }
    RestartPlan plan;
    if (recent.size() >= MAX_RESTARTS_PER_MINUTE)
        return plan;
    plan.restart = true;
    // 0 s, 2 s, 8 s for the first, second and third restart within the window.
    static constexpr int DELAYS_MS[] = {0, 2000, 8000};
    // The index is capped, so a higher restart limit would keep using the last delay instead of
    // reading past the array.
    plan.delay = std::chrono::milliseconds(DELAYS_MS[std::min<qsizetype>(recent.size(), 2)]);
    recent << QString::number(now_seconds);
    plan.history = recent.join(',');
    return plan;
}

void recover_application(const std::function<void()> &close_window)
{
    auto log = getLogger("HC_Core.recovery");
    if (close_window) {
        // A failure while closing the window must not keep the restart from happening.
        try {
            close_window();
        } catch (...) {
        }
    }
    const auto env = QProcessEnvironment::systemEnvironment();
    const RestartPlan plan =
        plan_restart(env.value(QString::fromLatin1(RESTART_HISTORY_ENV)), QDateTime::currentSecsSinceEpoch());
    if (plan.restart && QCoreApplication::instance()) {
        QProcess next;
        next.setProgram(QCoreApplication::applicationFilePath());
        // The first argument is the program itself, which setProgram already gives.
        next.setArguments(QCoreApplication::arguments().mid(1));
        auto next_env = env;
        next_env.insert(QString::fromLatin1(RESTART_HISTORY_ENV), plan.history);
        next_env.insert(QString::fromLatin1(RESTART_DELAY_ENV), QString::number(plan.delay.count()));
        next.setProcessEnvironment(next_env);
        if (next.startDetached())
            log->critical("The link to the connection server broke; the station restarts");
        else
            log->critical("The link to the connection server broke and the station could not restart itself");
    } else {
        log->critical("The link to the connection server broke again; the station restarted too often and stops");
    }
    // _exit runs no destructors or exit handlers, so log lines still buffered would be lost
    // without this flush.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger> &l) { l->flush(); });
    ::_exit(RECOVERY_EXIT_CODE);
}

void apply_restart_delay()
{
    const QByteArray value = qgetenv(RESTART_DELAY_ENV);
    if (value.isEmpty())
        return;
    // Removed so that programs started from this process do not inherit the wait.
    qunsetenv(RESTART_DELAY_ENV);
    const int ms = value.toInt();
    // Text that is no number reads as 0 and means no wait; longer waits are cut to a minute.
    if (ms > 0)
        QThread::msleep(ulong(std::min(ms, 60000)));
}

} // namespace recovery
