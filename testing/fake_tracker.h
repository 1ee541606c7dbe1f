#pragma once
// The maker's servers as the station's reports see them, on one local HttpResponder: the update
// server's token file (behind the update login) and the task tracker's REST calls (behind the
// token), over a small in-memory workspace. Tests change the workspace (no team, no section, other
// custom fields) or put their own answers in front with HttpResponder::answer / handle.
#include "asana_manager/maker_settings.h"
#include "http_responder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <map>
#include <vector>

class FakeTracker {
public:
    static constexpr char USER[] = "updater";
    static constexpr char PASSWORD[] = "pw-s3cret-update";
    static constexpr char TOKEN[] = "1/tracker-s3cret-token";
    static constexpr char USER_GID[] = "1001";
    static constexpr char WORKSPACE_GID[] = "2001";
    static constexpr char TEAM_GID[] = "3001";
    static constexpr char INBOX_GID[] = "4001";
    static constexpr char CRASH_SECTION_GID[] = "5001";
    static constexpr char DIAGNOSTICS_PROJECT_GID[] = "4002";
    static constexpr char DIAGNOSTICS_SECTION_GID[] = "5002";
    static constexpr char API[] = "/api/1.0";

    explicit FakeTracker(HttpResponder &http);

    // Settings that point the station at this responder.
    MakerSettings maker_settings() const;

    struct Task {
        QString gid;
        QString parent; // empty for a task
        QJsonObject data;
        std::vector<QString> followers_removed;
        std::vector<QString> sections;
        std::vector<std::pair<QString, QByteArray>> attachments; // file name, content
    };
    // Tasks and subtasks in creation order.
    std::vector<Task> tasks;
    const Task *task(const QString &gid) const;
    std::vector<const Task *> subtasks_of(const QString &gid) const;

    // The workspace (objects with gid and name).
    QJsonArray teams;
    std::map<QString, QJsonArray> projects;         // by team gid
    std::map<QString, QJsonArray> sections;         // by project gid
    std::map<QString, QJsonArray> custom_fields;    // by project gid: custom_field objects
    // What the token file holds.
    QByteArray token_file = TOKEN;

    // A custom field object: {"gid", "name", "resource_subtype", "enum_options": [{gid, name}]}.
    static QJsonObject field(const QString &gid, const QString &name, const QString &subtype,
                             const QStringList &options = {});

private:
    HttpResponder::Response tracker(const HttpResponder::Request &request);
    QString next_gid() { return QString::number(++last_gid_); }

    HttpResponder &http_;
    int last_gid_ = 9000;
};
