#pragma once
// What the update runners of an arm's on-board computer share: where the computer is, a session
// to it with the station's login, remote commands whose output lines become the runner's status,
// and upload progress as a percentage and a status line.
#include "HC_Core/update/onboard/ssh_session.h"
#include "HC_Core/update/update_modules/update_base.h"

#include <QString>

#include <memory>

#include <memory>

namespace morvic_update {

// The address of the product's UDP link; empty when it has no UDP link.
QString computer_host(const HSProduct &product);

// A session to the computer at `host` with the station's login, logged in (results for `owner`);
// no session, with the reason, when that failed (no password, no answer, a refused host key or login).
struct OpenedComputer {
    std::unique_ptr<onboard::OnboardComputerSession> session;
    QString error;
};
QCoro::Task<OpenedComputer> open_computer(QObject *owner, QString host);

// Uploads a file and compares its size on the computer with the local size: a file cut short is
// an error ("<remote> has <n> of <m> bytes on the computer."), so no command ever uses it. The
// result's SFTP status is the upload's.
QCoro::Task<onboard::SessionResult> upload_whole(onboard::OnboardComputerSession &session, QString local,
                                                 QString remote, onboard::Progress progress = {});

// Runs a command on the computer: each output line goes into the runner's status_msg as it
// comes, and adds 0.5 to its percentage while that is below 95.
QCoro::Task<onboard::CommandResult> run_remote(UpdateBase &runner, onboard::OnboardComputerSession &session,
                                               QString command);

// An upload's progress (t of T bytes) over the runner's span from `from` to `to`: the percentage
// and "Transferred <t> KB of <T> KB" (KiB, whole numbers with thousands separators).
struct TransferStatus {
    double percentage = 0;
    QString text;
};
TransferStatus transfer_status(qint64 done, qint64 total, double from, double to);

} // namespace morvic_update
