/*
 * Plays a token download and a small task-tracker API on top of an `HttpResponder`. The
 * constructor fills in the teams, projects, sections and custom fields and installs one handler,
 * which serves the token file under Basic authorization and passes API paths to `tracker`, which
 * wants the bearer token. GET calls read the prepared lists, while POST calls add to or change
 * `tasks`, which tests then inspect through `task` and `subtasks_of`. `maker_settings` points a
 * client at this server. The handler keeps `this`, so it may run only while the object lives.
 */
#include "fake_tracker.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Wraps the value as {"data": value}, the envelope of every successful API answer here. Calls that
// create a task pass 201 in place of the default 200.
HttpResponder::Response data(const QJsonValue &value, int status = 200)
{
    return {status, QJsonDocument(QJsonObject{{QStringLiteral("data"), value}}).toJson(QJsonDocument::Compact)};
}

HttpResponder::Response error(int status, const QString &message)
{
    const QJsonObject body{{QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

QJsonObject named(const QString &gid, const QString &name)
{
    return {{QStringLiteral("gid"), gid}, {QStringLiteral("name"), name}};
}

// A body that is not JSON, or has no "data" object, gives an empty object and no error, so a task
// posted that way is still created, with an empty name in the reply.
QJsonObject posted_data(const HttpResponder::Request &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QLatin1String("data")).toObject();
}

} // namespace

FakeTracker::FakeTracker(HttpResponder &http) : http_(http)
{
    // The team and section that clients need are not first in their lists: taking the first entry
    // gives "Sales" or "Untitled", so a client has to search by name or gid.
    teams = {named(QStringLiteral("3000"), QStringLiteral("Sales")), named(TEAM_GID, QStringLiteral("R&D"))};
    projects[TEAM_GID] = {named(INBOX_GID, QStringLiteral("R&D Inbox")),
                          named(DIAGNOSTICS_PROJECT_GID, QStringLiteral("Diagnostics"))};
    sections[INBOX_GID] = {named(QStringLiteral("5000"), QStringLiteral("Untitled")),
                           named(CRASH_SECTION_GID, QStringLiteral("HC Crash Logs"))};
    sections[DIAGNOSTICS_PROJECT_GID] = {named(DIAGNOSTICS_SECTION_GID, QStringLiteral("Reports"))};
    custom_fields[DIAGNOSTICS_PROJECT_GID] = {
        field(QStringLiteral("6001"), QStringLiteral("Product Type"), QStringLiteral("text")),
        field(QStringLiteral("6002"), QStringLiteral("Device"), QStringLiteral("text")),
        field(QStringLiteral("6003"), QStringLiteral("Software Version"), QStringLiteral("text")),
        field(QStringLiteral("6004"), QStringLiteral("Mechanical Version"), QStringLiteral("text")),
        field(QStringLiteral("6005"), QStringLiteral("Serial Number"), QStringLiteral("text")),
    };

    http_.handle([this](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
        if (r.path() == QLatin1String("/software_updates/HC_Software/asana.txt")) {
            const QByteArray expected =
                "Basic " + (QByteArray(USER) + ':' + QByteArray(PASSWORD)).toBase64();
            // A wrong method gets the same 401 as wrong credentials.
            if (r.method != "GET" || r.header("Authorization") != expected)
                return HttpResponder::Response{401, "Unauthorized", "text/plain"};
            return HttpResponder::Response{200, token_file, "text/plain"};
        }
        // The slash keeps out paths that merely begin with the same letters as the API prefix, and
        // `tracker` relies on it when it cuts off the prefix plus one character.
        if (r.path().startsWith(QLatin1String(API) + u'/'))
            return tracker(r);
        return std::nullopt;
    });
}

// Starts from the built-in settings and replaces the addresses, credentials and targets with this
// server's. The fallback token is cleared, so the bearer token has to come from the served file.
// Messages and diagnostics go to the same project and section.
MakerSettings FakeTracker::maker_settings() const
{
    MakerSettings s = MakerSettings::built_in();
    s.update_server_url = http_.base_url();
    s.update_user = QString::fromLatin1(USER);
    s.update_password = QString::fromLatin1(PASSWORD);
    s.fallback_token.clear();
    s.tracker_url = http_.base_url() + QLatin1String(API);
    s.diagnostics = {QString::fromLatin1(DIAGNOSTICS_PROJECT_GID), QString::fromLatin1(DIAGNOSTICS_SECTION_GID)};
    s.messages = s.diagnostics;
    return s;
}

// Returns a pointer into `tasks`, or null for an unknown gid. Look the task up again after further
// posts, as adding a task may move the stored ones.
const FakeTracker::Task *FakeTracker::task(const QString &gid) const
{
    for (const Task &t : tasks)
        if (t.gid == gid)
            return &t;
    return nullptr;
}

// Finds direct children only, in the order they were posted. Top-level tasks have an empty parent,
// so an empty gid returns those.
std::vector<const FakeTracker::Task *> FakeTracker::subtasks_of(const QString &gid) const
{
    std::vector<const Task *> out;
    for (const Task &t : tasks)
        if (t.parent == gid)
            out.push_back(&t);
    return out;
}

QJsonObject FakeTracker::field(const QString &gid, const QString &name, const QString &subtype, const QStringList &options)
{
    QJsonArray opts;
    int n = 0;
    // Option gids are the field's gid plus a number from 1: field "7000" with options A and B gets
    // "7000-1" and "7000-2".
    for (const QString &o : options)
        opts.append(named(gid + u'-' + QString::number(++n), o));
    return {{QStringLiteral("gid"), gid},
            {QStringLiteral("name"), name},
            {QStringLiteral("resource_subtype"), subtype},
            {QStringLiteral("enum_options"), opts}};
}

HttpResponder::Response FakeTracker::tracker(const HttpResponder::Request &r)
{
    // Checked before the path is looked at, so an unknown call without the right token gives 401
    // and not 404.
    if (r.header("Authorization") != "Bearer " + QByteArray(TOKEN))
        return error(401, QStringLiteral("Not Authorized"));
    // What follows the prefix is split into segments: "tasks/12/subtasks" becomes three parts,
    // with the gid in the middle. The matches below compare the exact number of parts, so a
    // trailing slash adds an empty part and ends in the 404.
    const QStringList parts = r.path().mid(int(qstrlen(API)) + 1).split(u'/');
    auto find_task = [this](const QString &gid) -> Task * {
        for (Task &t : tasks)
            if (t.gid == gid)
                return &t;
        return nullptr;
    };
    if (r.method == "GET") {
        if (parts == QStringList{QStringLiteral("users"), QStringLiteral("me")})
            return data(QJsonObject{{QStringLiteral("gid"), QString::fromLatin1(USER_GID)},
                                    {QStringLiteral("name"), QStringLiteral("Report bot")},
                                    {QStringLiteral("workspaces"),
                                     QJsonArray{named(WORKSPACE_GID, QStringLiteral("Halcyra"))}}});
        if (parts.size() == 3 && parts[0] == QLatin1String("organizations") && parts[2] == QLatin1String("teams"))
            return parts[1] == QLatin1String(WORKSPACE_GID) ? data(teams) : error(404, QStringLiteral("No workspace"));
        // `[]` yields an empty list for an unknown gid, so this call and the two project calls
        // below answer 200 with no entries, unlike the 404 for an unknown workspace.
        if (parts.size() == 3 && parts[0] == QLatin1String("teams") && parts[2] == QLatin1String("projects"))
            return data(projects[parts[1]]);
        if (parts.size() == 3 && parts[0] == QLatin1String("projects") && parts[2] == QLatin1String("sections"))
            return data(sections[parts[1]]);
        if (parts.size() == 3 && parts[0] == QLatin1String("projects") && parts[2] == QLatin1String("custom_field_settings")) {
            QJsonArray settings;
            int n = 0;
            // Each field is nested under "custom_field" in a setting with its own gid (cfs1, cfs2,
            // ...), so a client must take the inner gid to address the field.
            for (const QJsonValue &f : custom_fields[parts[1]])
                settings.append(QJsonObject{{QStringLiteral("gid"), QStringLiteral("cfs%1").arg(++n)},
                                            {QStringLiteral("custom_field"), f}});
            return data(settings);
        }
    }
    if (r.method == "POST") {
        if (parts == QStringList{QStringLiteral("tasks")}) {
            // The whole posted object is kept in `data` for tests to examine, while the reply
            // carries just the new gid and the name.
            tasks.push_back(Task{next_gid(), {}, posted_data(r), {}, {}, {}});
            return data(named(tasks.back().gid, tasks.back().data.value(QLatin1String("name")).toString()), 201);
        }
        if (parts.size() == 3 && parts[0] == QLatin1String("tasks")) {
            Task *t = find_task(parts[1]);
            if (!t)
                return error(404, QStringLiteral("No task"));
            if (parts[2] == QLatin1String("subtasks")) {
                const QString parent = t->gid;
                tasks.push_back(Task{next_gid(), parent, posted_data(r), {}, {}, {}});
                return data(named(tasks.back().gid, tasks.back().data.value(QLatin1String("name")).toString()), 201);
            }
            if (parts[2] == QLatin1String("removeFollowers")) {
                // Only notes who was removed; any followers in the task's posted `data` stay
                // there.
                for (const QJsonValue &f : posted_data(r).value(QLatin1String("followers")).toArray())
                    t->followers_removed.push_back(f.toString());
                return data(named(t->gid, QString()));
            }
            if (parts[2] == QLatin1String("attachments")) {
                static const QRegularExpression name_re(QStringLiteral("filename=\"([^\"]*)\""));
                const QString body = QString::fromLatin1(r.body);
                const auto m = name_re.match(body);
                // Expects a multipart body with a single part. The content starts after the first
                // blank line and ends before the last line break followed by "--", so the file
                // itself may contain such a sequence. With the blank line found at 96 and the
                // closing boundary at 103, `start` is 100 and three bytes are kept.
                const qsizetype start = r.body.indexOf("\r\n\r\n") + 4;
                const qsizetype end = r.body.lastIndexOf("\r\n--");
                t->attachments.emplace_back(m.captured(1), r.body.mid(start, end - start));
                return data(named(next_gid(), m.captured(1)));
            }
        }
        if (parts.size() == 3 && parts[0] == QLatin1String("sections") && parts[2] == QLatin1String("addTask")) {
            // The task is named in the body and the section in the path. The section gid is stored
            // unchecked, so a test sees exactly what the client sent, repeats included.
            Task *t = find_task(posted_data(r).value(QLatin1String("task")).toString());
            if (!t)
                return error(404, QStringLiteral("No task"));
            t->sections.push_back(parts[1]);
            return data(QJsonObject{});
        }
    }
    // Also reached by a known path with the wrong method, and by an unknown action on an existing
    // task.
    return error(404, QStringLiteral("Unknown call"));
}
