/*
 * Gives the on-board update runners their remote steps as coroutines that report failure in their
 * results. A runner asks for the host, opens a session with it, uploads files or runs commands
 * through that session, then closes it itself. The session passed to an upload or a command is
 * borrowed, so the caller must keep it alive until the task has finished. Nothing is shared
 * between calls except the runner whose status a remote command updates.
 */
#include "HC_Core/update/update_modules/morvic_update/onboard_steps.h"

#include "HC_Core/commconnection.h"
#include "products/hs_product.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace morvic_update {

QString computer_host(const HSProduct &product)
{
    const CommConnection *link = product.connection();
    if (!link || link->type() != CommType::UDP)
        return {};
    return link->socket_ip;
}

QCoro::Task<OpenedComputer> open_computer(QObject *owner, QString host)
{
    OpenedComputer out;
    out.session = onboard::OnboardComputerSession::from_settings(owner, host, out.error);
    if (!out.session)
        co_return out;
    auto opening = out.session->open();
    const onboard::SessionResult opened = co_await opening;
    if (!opened.ok()) {
        out.session.reset();
        out.error = opened.error;
    }
    co_return out;
}

QCoro::Task<onboard::SessionResult> upload_whole(onboard::OnboardComputerSession &session, QString local,
                                                 QString remote, onboard::Progress progress)
{
    auto uploading = session.upload(local.toStdString(), remote, std::move(progress));
    onboard::SessionResult sent = co_await uploading;
    if (!sent.ok())
        co_return sent;
    auto sizing = session.remote_size(remote);
    const onboard::SizeResult size = co_await sizing;
    // The local size is read after the transfer, so a local file that changed meanwhile also
    // counts as a mismatch. Filling in the error is what turns a successful upload into a failed
    // result.
    const qint64 local_size = QFileInfo(local).size();
    if (!size.ok() || size.size != local_size) {
        sent.error = QStringLiteral("%1 has %2 of %3 bytes on the computer.%4")
                         .arg(remote)
                         .arg(size.ok() ? size.size : 0)
                         .arg(local_size)
                         .arg(size.ok() ? QString() : QLatin1Char(' ') + size.error);
        sent.dropped = size.dropped;
    }
    co_return sent;
}

QCoro::Task<onboard::CommandResult> run_remote(UpdateBase &runner, onboard::OnboardComputerSession &session,
                                               QString command)
{
    // The output callback can fire after the runner is gone; the guarded pointer then reads null
    // and the line is dropped.
    const QPointer<UpdateBase> self(&runner);
    auto running = session.run_command(command, [self](const QString &line) {
        if (!self)
            return;
        self->set_status_msg(line);
        if (self->status_percentage() < 95)
            self->set_status_percentage(self->status_percentage() + 0.5);
    });
    co_return co_await running;
}

TransferStatus transfer_status(qint64 done, qint64 total, double from, double to)
{
    const QLocale english(QLocale::English);
    TransferStatus s;
    // With 512 of 1024 bytes over the span 10 to 50 this gives 30. An empty file has no ratio, so
    // it goes straight to the end of the span.
    s.percentage = total > 0 ? from + double(done) / double(total) * (to - from) : to;
    s.text = QStringLiteral("Transferred %1 KB of %2 KB")
                 .arg(english.toString(qlonglong(done / 1024)), english.toString(qlonglong(total / 1024)));
    return s;
}

} // namespace morvic_update
