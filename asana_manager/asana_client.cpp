/*
 * Sends requests to the task tracker and turns each reply into an AsanaResult. The public methods
 * build a path and perhaps a body, and all of them end in call(), which adds the token and judges
 * the reply: reads go there directly or through get_of(), JSON writes through post(), and the
 * upload with its own multipart body. An id is checked by asana_gid() before it is put into a
 * path, and a refused one ends the method with status 0 and no request. The client keeps no state
 * between calls beyond its address, token and cancellation token.
 */
#include "asana_manager/asana_client.h"

#include "asana_manager/web_request.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

namespace {

// Larger than any task file the station writes; the tracker's own limit is far above.
constexpr qint64 ATTACHMENT_LIMIT = 64 << 20;

// Joins the messages of the answer's "errors" array, each cut to 500 characters. An answer without
// that array, or with entries of another shape, gives an empty string, which call() takes as "no
// message".
QString tracker_message(const QJsonObject &answer)
{
    QStringList messages;
    for (const QJsonValue &e : answer.value(QLatin1String("errors")).toArray()) {
        const QString m = e.toObject().value(QLatin1String("message")).toString();
        if (!m.isEmpty())
            messages << m.left(500);
    }
    return messages.join(QLatin1String("; "));
}

// Names the kind of id only, so the refused text itself does not get into the error.
QString invalid_gid(const char *what)
{
    return QStringLiteral("the id of %1 is not a valid tracker id").arg(QLatin1String(what));
}

} // namespace

std::optional<QString> asana_gid(const QJsonValue &value)
{
    // A number is refused too: 12345 gives nothing, "12345" gives the id.
    if (!value.isString())
        return std::nullopt;
    const QString gid = value.toString();
    if (gid.isEmpty() || gid.size() > 64)
        return std::nullopt;
    // isDigit() also accepts digits of other scripts, so the test against 127 is what keeps the id
    // ASCII.
    for (const QChar c : gid)
        if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'_') ||
            c.unicode() > 127)
            return std::nullopt;
    return gid;
}

// A `list` that is no array counts as empty. The first entry with the name decides: if its gid is
// unusable the result is nothing, even when a later entry of the same name has a good one.
std::optional<QString> find_by_name(const QJsonValue &list, const QString &name)
{
    for (const QJsonValue &entry : list.toArray()) {
        const QJsonObject o = entry.toObject();
        if (o.value(QLatin1String("name")).toString() == name)
            return asana_gid(o.value(QLatin1String("gid")));
    }
    return std::nullopt;
}

AsanaClient::AsanaClient(QString base_url, QString token, hc::CancellationToken cancel)
    : base_url_(std::move(base_url)), token_(std::move(token)), cancel_(std::move(cancel))
{
}

// The parameters are taken by value because the coroutine may be suspended while the caller's own
// strings are gone.
QCoro::Task<AsanaResult> AsanaClient::call(QByteArray method, QString path, QByteArray body, QByteArray content_type)
{
    AsanaResult result;
    web_request::Request request;
    request.method = method;
    request.url = web_request::join(base_url_, path);
    request.headers.push_back({"Authorization", web_request::bearer_authorization(token_)});
    request.headers.push_back({"Accept", "application/json"});
    if (!body.isEmpty())
        request.headers.push_back({"Content-Type", content_type});
    // Moved only after the test for an empty body above, which still needs it.
    request.body = std::move(body);
    request.timeout = call_timeout;
    const web_request::Reply reply = co_await web_request::send(std::move(request), cancel_);
    // Set before any check, so a failed result still carries the HTTP status.
    result.status = reply.status;
    if (!reply.answered()) {
        result.error = reply.error;
        co_return result;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse);
    const QJsonObject answer = document.object();
    // The status is judged before the JSON: a 500 with an HTML or empty body must report "the
    // tracker answered 500", not a parse error. object() of a document that did not parse is
    // empty, so reading the message from it is harmless.
    if (reply.status < 200 || reply.status >= 300) {
        const QString message = tracker_message(answer);
        result.error = message.isEmpty() ? QStringLiteral("the tracker answered %1").arg(reply.status)
                                         : QStringLiteral("the tracker answered %1: %2").arg(reply.status).arg(message);
        co_return result;
    }
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        result.error = QStringLiteral("the tracker's answer is not a JSON object");
        co_return result;
    }
    // Only the presence of "data" is required; its type is left to the caller, and an explicit
    // null passes.
    if (!answer.contains(QLatin1String("data"))) {
        result.error = QStringLiteral("the tracker's answer has no data");
        co_return result;
    }
    result.data = answer.value(QLatin1String("data"));
    co_return result;
}

// Wraps the fields as {"data": {...}} and leaves the content type at call()'s default,
// application/json.
QCoro::Task<AsanaResult> AsanaClient::post(QString path, QJsonObject data)
{
    QJsonObject wrapped;
    wrapped.insert(QStringLiteral("data"), data);
    const QByteArray body = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    AsanaResult result = co_await call("POST", std::move(path), body);
    co_return result;
}

QCoro::Task<AsanaResult> AsanaClient::me()
{
    AsanaResult result = co_await call("GET", QStringLiteral("users/me?opt_fields=gid,name,workspaces.gid,workspaces.name"));
    co_return result;
}

// Contains a co_return, so it works only inside a coroutine that returns AsanaResult. It brings
// its own semicolon and is therefore written without one.
#define HC_CHECK_GID(gid, what)                                                                                      \
    if (!asana_gid(QJsonValue(gid)))                                                                                 \
        co_return AsanaResult{0, invalid_gid(what), {}};

// `owner` is kept as a bare pointer across the coroutine's life, so it must be a string literal,
// as the callers below pass.
QCoro::Task<AsanaResult> AsanaClient::get_of(QString owner_gid, const char *owner, QString path)
{
    HC_CHECK_GID(owner_gid, owner)
    AsanaResult result = co_await call("GET", path.arg(owner_gid));
    co_return result;
}

QCoro::Task<AsanaResult> AsanaClient::teams(QString organisation_gid)
{
    // No coroutine itself: it hands back the task of get_of(), whose parameters are values and so
    // outlive this function.
    return get_of(std::move(organisation_gid), "the workspace",
                  QStringLiteral("organizations/%1/teams?limit=100&opt_fields=gid,name"));
}

QCoro::Task<AsanaResult> AsanaClient::projects(QString team_gid)
{
    return get_of(std::move(team_gid), "the team", QStringLiteral("teams/%1/projects?limit=100&opt_fields=gid,name"));
}

QCoro::Task<AsanaResult> AsanaClient::sections(QString project_gid)
{
    return get_of(std::move(project_gid), "the project", QStringLiteral("projects/%1/sections?limit=100&opt_fields=gid,name"));
}

QCoro::Task<AsanaResult> AsanaClient::custom_field_settings(QString project_gid)
{
    return get_of(std::move(project_gid), "the project",
                  QStringLiteral("projects/%1/custom_field_settings?limit=100&opt_fields=custom_field.gid,custom_field.name,"
                                 "custom_field.resource_subtype,custom_field.enum_options.gid,"
                                 "custom_field.enum_options.name"));
}

QCoro::Task<AsanaResult> AsanaClient::create_task(QJsonObject fields)
{
    AsanaResult result = co_await post(QStringLiteral("tasks"), std::move(fields));
    co_return result;
}

// Both ids are checked although only the task's goes into the path; the user's travels in the JSON
// body.
QCoro::Task<AsanaResult> AsanaClient::remove_follower(QString task_gid, QString user_gid)
{
    HC_CHECK_GID(task_gid, "the task")
    HC_CHECK_GID(user_gid, "the user")
    // Built before the co_await: g++ 12 cannot keep an initializer list across one.
    QJsonObject data;
    data.insert(QStringLiteral("followers"), QJsonArray::fromStringList({user_gid}));
    AsanaResult result = co_await post(QStringLiteral("tasks/%1/removeFollowers").arg(task_gid), data);
    co_return result;
}

QCoro::Task<AsanaResult> AsanaClient::add_to_section(QString section_gid, QString task_gid)
{
    HC_CHECK_GID(section_gid, "the section")
    HC_CHECK_GID(task_gid, "the task")
    QJsonObject data;
    data.insert(QStringLiteral("task"), task_gid);
    AsanaResult result = co_await post(QStringLiteral("sections/%1/addTask").arg(section_gid), data);
    co_return result;
}

QCoro::Task<AsanaResult> AsanaClient::create_subtask(QString task_gid, QJsonObject fields)
{
    HC_CHECK_GID(task_gid, "the task")
    AsanaResult result = co_await post(QStringLiteral("tasks/%1/subtasks").arg(task_gid), std::move(fields));
    co_return result;
}

// Builds the whole form in memory, so the file's size is tested before it is read. A file that
// cannot be opened or is over the limit ends the call with status 0 before anything is sent.
QCoro::Task<AsanaResult> AsanaClient::add_attachment(QString task_gid, QString file_path)
{
    HC_CHECK_GID(task_gid, "the task")
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        co_return AsanaResult{0, QStringLiteral("cannot read %1: %2").arg(file_path, file.errorString()), {}};
    // The limit is 67108864 bytes; a file of exactly that size still passes.
    if (file.size() > ATTACHMENT_LIMIT)
        co_return AsanaResult{0, QStringLiteral("%1 is too large to attach").arg(file_path), {}};
    const QByteArray content = file.readAll();
    // The name goes into a header line: only what is safe there.
    QString name = QFileInfo(file_path).fileName();
    // A quote, backslash or line break could end the quoted file name or the header line. Each
    // such character becomes one '_', so a"b.json is sent as a_b.json; what remains is printable
    // ASCII, which toLatin1() below keeps unchanged.
    for (QChar &c : name)
        if (c == u'"' || c == u'\\' || c.unicode() < 32 || c.unicode() > 126)
            c = u'_';
    // A fresh random id for each upload, 32 hex digits without braces, makes it practically
    // impossible for the file's content to contain the boundary.
    const QByteArray boundary = "hc-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + name.toLatin1() + "\"\r\n";
    // The empty line ends the part's headers; the file's bytes follow it unaltered.
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += content;
    // The line break before the boundary belongs to the boundary, not to the file, and the
    // trailing "--" closes the form.
    body += "\r\n--" + boundary + "--\r\n";
    AsanaResult result = co_await call("POST", QStringLiteral("tasks/%1/attachments").arg(task_gid), body,
                            "multipart/form-data; boundary=" + boundary);
    co_return result;
}
