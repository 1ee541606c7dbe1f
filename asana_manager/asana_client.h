#pragma once
// A client of the task tracker's REST interface, authenticated with a personal access token.
// Every call is asynchronous and bounded; its result carries the HTTP status, the tracker's own
// error text and the answer's "data". The operator's texts reach the tracker only through the
// JSON writer, and every id the tracker sends back is checked before it goes into an address.
#include "HC_Core/async_tools.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

struct AsanaResult {
    // The HTTP status, 0 when no answer came.
    int status = 0;
    // Empty on success; otherwise what went wrong, with the tracker's own message when it gave one.
    QString error;
    // The answer's "data" member.
    QJsonValue data;
    bool ok() const { return error.isEmpty(); }
};

// A tracker id ("gid") as text, or nothing when the value is no id: ids go into addresses, so
// only ASCII letters, digits, '-' and '_' are taken.
std::optional<QString> asana_gid(const QJsonValue &value);
// The gid of the first object of `list` whose "name" is `name`.
std::optional<QString> find_by_name(const QJsonValue &list, const QString &name);

class AsanaClient {
public:
    // Each call's bound; tests shorten it.
    static inline std::chrono::milliseconds call_timeout{30000};

    AsanaClient(QString base_url, QString token, hc::CancellationToken cancel = {});

    // The token's own user, with its workspaces.
    QCoro::Task<AsanaResult> me();
    QCoro::Task<AsanaResult> teams(QString organisation_gid);
    QCoro::Task<AsanaResult> projects(QString team_gid);
    QCoro::Task<AsanaResult> sections(QString project_gid);
    // Each entry's "custom_field" has gid, name, resource_subtype and enum_options.
    QCoro::Task<AsanaResult> custom_field_settings(QString project_gid);
    // `fields` is the task's "data" object (name, notes, projects, memberships, custom_fields ...).
    QCoro::Task<AsanaResult> create_task(QJsonObject fields);
    QCoro::Task<AsanaResult> remove_follower(QString task_gid, QString user_gid);
    QCoro::Task<AsanaResult> add_to_section(QString section_gid, QString task_gid);
    QCoro::Task<AsanaResult> create_subtask(QString task_gid, QJsonObject fields);
    // Uploads the file under its own name (multipart form, field "file").
    QCoro::Task<AsanaResult> add_attachment(QString task_gid, QString file_path);

private:
    QCoro::Task<AsanaResult> call(QByteArray method, QString path, QByteArray body = {},
                                  QByteArray content_type = "application/json");
    QCoro::Task<AsanaResult> post(QString path, QJsonObject data);
    // GET of `path` with the owner's id in place of %1, once the id is checked.
    QCoro::Task<AsanaResult> get_of(QString owner_gid, const char *owner, QString path);

    QString base_url_;
    QString token_;
    hc::CancellationToken cancel_;
};
