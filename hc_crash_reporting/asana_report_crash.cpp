/*
 * Files a crash as a task in the tracker through a chain of awaited requests. Each step yields the
 * id the next one needs: token, workspace, team, project, section, and finally the new task. The
 * first step that fails ends the chain through failed(), which logs the reason and hands it back
 * in the Outcome, so no later request is sent. Callers read the result from the Outcome.
 */
#include "hc_crash_reporting/asana_report_crash.h"

#include "asana_manager/asana_client.h"
#include "asana_manager/asana_manager.h"
#include "hc_logging.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The logger is fetched on first use and kept, not during static initialisation.
const auto &log()
{
    static const auto logger = getLogger("hc_crash_reporting");
    return logger;
}

AsanaReportCrash::Outcome failed(const QString &why)
{
    log()->warn("Crash report not sent: {}", why.toStdString());
    return {false, why, {}};
}

} // namespace

AsanaReportCrash::AsanaReportCrash(QString subject, QString error_string)
    : subject_(std::move(subject)), error_string_(std::move(error_string))
{
}

// The settings and the token are taken by value, so the coroutine keeps its own copies across the
// waits. The object itself is not copied: it must live until the task has finished, because the
// two texts are read after several waits.
QCoro::Task<AsanaReportCrash::Outcome> AsanaReportCrash::send(MakerSettings settings, hc::CancellationToken cancel)
{
    // Tested before the token is fetched, so an incomplete report causes no network traffic at
    // all.
    if (subject_.isEmpty() || error_string_.isEmpty())
        co_return failed(QStringLiteral("there is no error to report"));
    const AsanaManager::PatResult pat = co_await AsanaManager::get_pat(settings, cancel);
    if (pat.token.isEmpty())
        co_return failed(AsanaManager::no_token_error(pat));
    AsanaClient client(settings.tracker_url, pat.token, cancel);

    const AsanaResult me = co_await client.me();
    if (!me.ok())
        co_return failed(QStringLiteral("cannot reach the tracker: %1").arg(me.error));
    const QJsonArray workspaces = me.data.toObject().value(QLatin1String("workspaces")).toArray();
    // Only the first workspace counts. An empty list and an entry without a usable id both end up
    // as no value and give the same message below.
    const std::optional<QString> workspace =
        workspaces.isEmpty() ? std::nullopt : asana_gid(workspaces.at(0).toObject().value(QLatin1String("gid")));
    if (!workspace)
        co_return failed(QStringLiteral("the tracker account has no workspace"));

    const AsanaResult teams = co_await client.teams(*workspace);
    if (!teams.ok())
        co_return failed(QStringLiteral("cannot list the teams: %1").arg(teams.error));
    // The search covers just the teams of the chosen workspace, as the later ones cover just that
    // team's projects and that project's sections; a section of the same name elsewhere is not
    // found.
    const std::optional<QString> team = find_by_name(teams.data, QString::fromLatin1(TEAM));
    if (!team)
        co_return failed(QStringLiteral("no team \"%1\" in the tracker").arg(QLatin1String(TEAM)));

    const AsanaResult projects = co_await client.projects(*team);
    if (!projects.ok())
        co_return failed(QStringLiteral("cannot list the projects: %1").arg(projects.error));
    const std::optional<QString> project = find_by_name(projects.data, QString::fromLatin1(PROJECT));
    if (!project)
        co_return failed(QStringLiteral("no project \"%1\" in the team \"%2\"").arg(QLatin1String(PROJECT), QLatin1String(TEAM)));

    const AsanaResult sections = co_await client.sections(*project);
    if (!sections.ok())
        co_return failed(QStringLiteral("cannot list the sections: %1").arg(sections.error));
    const std::optional<QString> section = find_by_name(sections.data, QString::fromLatin1(SECTION));
    if (!section)
        co_return failed(QStringLiteral("no section \"%1\" in the project \"%2\"").arg(QLatin1String(SECTION), QLatin1String(PROJECT)));

    // The membership pairs the project with the section. It is the only field that names the
    // section, so without it the request would not say where in the project the task belongs.
    const QJsonObject fields{
        {QStringLiteral("workspace"), *workspace},
        {QStringLiteral("name"), subject_},
        {QStringLiteral("notes"), error_string_},
        {QStringLiteral("projects"), QJsonArray{*project}},
        {QStringLiteral("memberships"),
         QJsonArray{QJsonObject{{QStringLiteral("project"), *project}, {QStringLiteral("section"), *section}}}},
    };
    const AsanaResult task = co_await client.create_task(fields);
    if (!task.ok())
        co_return failed(QStringLiteral("the task was not created: %1").arg(task.error));
    // A reply that is ok but carries no id still counts as not sent.
    const std::optional<QString> gid = asana_gid(task.data.toObject().value(QLatin1String("gid")));
    if (!gid)
        co_return failed(QStringLiteral("the tracker gave no id for the new task"));
    log()->info("Crash report sent");
    co_return Outcome{true, {}, *gid};
}
