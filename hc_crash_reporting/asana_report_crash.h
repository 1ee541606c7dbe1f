#pragma once
// The crash report: the traceback becomes a task in the tracker, in the section "HC Crash Logs" of
// the project "R&D Inbox" of the team "R&D" in the token owner's first workspace.
//
// Nothing missing ends the program: a missing team, project or section, no token, an error of
// the tracker or of the network each end the report as not sent, with what was missing, so the
// operator may try again or close the window.
#include "HC_Core/async_tools.h"
#include "asana_manager/maker_settings.h"

#include <QString>
#include <QCoro/QCoroTask>

class AsanaReportCrash {
public:
    static constexpr char TEAM[] = "R&D";
    static constexpr char PROJECT[] = "R&D Inbox";
    static constexpr char SECTION[] = "HC Crash Logs";

    struct Outcome {
        bool sent = false;
        // Why the report was not sent (empty when it was).
        QString error;
        QString task_gid;
    };

    // Both texts must be non-empty; otherwise nothing is sent.
    AsanaReportCrash(QString subject, QString error_string);

    // Fetch the token, find the workspace, team, project and section, create the task.
    QCoro::Task<Outcome> send(MakerSettings settings, hc::CancellationToken cancel = {});

private:
    QString subject_;
    QString error_string_;
};
