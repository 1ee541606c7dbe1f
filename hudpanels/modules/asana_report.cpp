/*
 * Turns a product, or one board of it, into tasks in the Asana tracker. Each send method fills
 * default_inputs_ first; create_task() then connects if needed, matches the values to the
 * project's custom fields and posts the main task, and the product report adds a subtask with a
 * parameter dump for each board. The work runs as coroutines, so a board, the product or the
 * report itself can vanish during a wait, hence the QPointer copies and the cancellation token.
 * Once the main task exists, smaller failures are listed in the Outcome's problems.
 */
#include "hudpanels/modules/asana_report.h"

#include "HC_Core/loadsave.h"
#include "HC_Core/packetid.h"
#include "asana_manager/asana_manager.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/devices/board_devices.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <nlohmann/json.hpp>

#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.modules.asana_report");
    return logger;
}

// Whole numbers print without a fraction, others with 17 significant digits, enough to read the
// same double back: 3.0 gives "3", 0.1 gives "0.10000000000000001". The 1e15 bound keeps the cast
// to qint64 in range.
QString number_text(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 17);
}

// Two decimals, so 21.456 gives "21.46"; a value that was not read gives the UNKNOWN text, so
// callers can format without checking first.
QString fixed2(const std::optional<double> &v)
{
    return v ? QString::number(*v, 'f', 2) : QString::fromLatin1(AsanaReport::UNKNOWN);
}

// Nothing when the list was not read or is too short, so a board that answers with fewer values
// shows UNKNOWN for the rest.
std::optional<double> element(const std::optional<FloatValues> &values, std::size_t i)
{
    if (!values || values->size() <= i)
        return std::nullopt;
    return (*values)[i];
}

// Whole-number versions as "1.2.3".
QString dotted(const std::vector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts << number_text(v);
    return parts.join(u'.');
}

// The id of a freshly created task or subtask. It is empty when the reply holds no usable id,
// which both callers treat as a failure even if the request itself went through.
QString gid_of(const AsanaResult &r)
{
    return asana_gid(r.data.toObject().value(QLatin1String("gid"))).value_or(QString());
}

} // namespace

// Replaces the value of a name already in the list and keeps its position; a new name goes to the
// end. Names thus stay unique as long as entries are added through here.
void set_field_input(FieldInputs &inputs, const QString &name, QJsonValue value)
{
    for (auto &[n, v] : inputs)
        if (n == name) {
            v = std::move(value);
            return;
        }
    inputs.emplace_back(name, std::move(value));
}

// ---------------------------------------------------------------------------------------------
// Custom fields

HandleCustomFields::HandleCustomFields(AsanaClient &client, QString project_gid, std::optional<FieldInputs> defaults,
                                       FieldInputs inputs)
    : client_(client), project_gid_(std::move(project_gid)), inputs_(defaults.value_or(FieldInputs{}))
{
    // The defaults are already in inputs_, so an input with the same name overrides its default in
    // place, and the others follow after the defaults.
    for (auto &[name, value] : inputs)
        set_field_input(inputs_, name, std::move(value));
}

// Fetches the project's field settings and hands them to match(). With no inputs it returns an
// empty result without asking the tracker.
QCoro::Task<HandleCustomFields::Result> HandleCustomFields::format_custom_field_input()
{
    if (inputs_.empty())
        co_return Result{};
    // A copy held by the coroutine, so the inputs used after the wait do not depend on the
    // handler's own list.
    const FieldInputs inputs = inputs_;
    const AsanaResult settings = co_await client_.custom_field_settings(project_gid_);
    if (!settings.ok()) {
        // Unreadable settings do not stop the report: each input becomes an error with the same
        // reason, and create_task() still posts the task with these errors in its notes.
        Result r;
        for (const auto &[name, value] : inputs)
            r.errors.push_back({name, value_text(value),
                                QStringLiteral("the project's custom fields could not be read: %1").arg(settings.error)});
        co_return r;
    }
    co_return match(settings.data.toArray(), inputs);
}

// Renders a value for error messages. Strings are quoted only inside a list, and a list of one
// keeps a trailing comma: ["a"] gives ('a',), ["a","b"] gives ('a', 'b') and an empty list gives
// ().
QString HandleCustomFields::value_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return number_text(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("None");
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue &v : value.toArray())
            parts << (v.isString() ? u'\'' + v.toString() + u'\'' : value_text(v));
        return u'(' + parts.join(QLatin1String(", ")) + (parts.size() == 1 ? QStringLiteral(",)") : QStringLiteral(")"));
    }
    case QJsonValue::Object:
        return QStringLiteral("{...}");
    }
    return {};
}

// Pairs each input with the project field of the same name. Accepted values are stored under the
// field's id, not its name, since that id is the key in the task's custom_fields; refused ones go
// to errors with their text form.
HandleCustomFields::Result HandleCustomFields::match(const QJsonArray &settings, const FieldInputs &inputs)
{
    struct Field {
        QString gid;
        QString subtype;
        QJsonArray options;
    };
    std::map<QString, Field> by_name;
    for (const QJsonValue &s : settings) {
        const QJsonObject f = s.toObject().value(QLatin1String("custom_field")).toObject();
        const QString name = f.value(QLatin1String("name")).toString();
        const auto gid = asana_gid(f.value(QLatin1String("gid")));
        // Fields without a name or usable id cannot be matched or sent. Of two fields with the
        // same name, the first one in the settings wins.
        if (name.isEmpty() || !gid || by_name.count(name))
            continue;
        by_name[name] = {*gid, f.value(QLatin1String("resource_subtype")).toString(),
                         f.value(QLatin1String("enum_options")).toArray()};
    }
    // Option names must match exactly, including case. The first option with the name decides;
    // nothing comes back when there is none or its id is unusable.
    const auto option_gid = [](const Field &f, const QString &name) -> std::optional<QString> {
        for (const QJsonValue &o : f.options)
            if (o.toObject().value(QLatin1String("name")).toString() == name)
                return asana_gid(o.toObject().value(QLatin1String("gid")));
        return std::nullopt;
    };

    Result r;
    for (const auto &[name, value] : inputs) {
        const auto error = [&, &name = name, &value = value](const char *description) {
            r.errors.push_back({name, value_text(value), QString::fromLatin1(description)});
        };
        const auto it = by_name.find(name);
        if (it == by_name.end()) {
            error(NOT_A_FIELD);
            continue;
        }
        const Field &f = it->second;
        if (f.subtype == QLatin1String("text")) {
            if (value.isString())
                r.fields.insert(f.gid, value);
            else
                error(BAD_TEXT);
        } else if (f.subtype == QLatin1String("number")) {
            // Only a JSON number passes: 5 is accepted, while the string "5" is reported as an
            // error and not converted.
            if (value.isDouble())
                r.fields.insert(f.gid, value);
            else
                error(BAD_NUMBER);
        } else if (f.subtype == QLatin1String("enum")) {
            // An enum is given by its option's name but sent as the option's id, so a name the
            // project does not offer becomes an error.
            if (!value.isString())
                error(BAD_ENUM);
            else if (const auto option = option_gid(f, value.toString()))
                r.fields.insert(f.gid, *option);
            else
                error(NO_ENUM_OPTION);
        } else if (f.subtype == QLatin1String("multi_enum")) {
            // The tracker takes a multi_enum value only as a list of option ids, also for one.
            if (value.isString()) {
                if (const auto option = option_gid(f, value.toString()))
                    r.fields.insert(f.gid, QJsonArray{*option});
                else
                    error(NO_MULTI_ENUM_OPTION);
            } else if (value.isArray()) {
                // Each list member is looked up by itself, and a miss does not drop the hits: with
                // only "A" known, ["A","X"] sends the id of "A" and reports one error for "X". If
                // nothing matches, an empty list is sent.
                QJsonArray ids;
                for (const QJsonValue &v : value.toArray()) {
                    const auto option = v.isString() ? option_gid(f, v.toString()) : std::nullopt;
                    if (option)
                        ids.append(*option);
                    else
                        r.errors.push_back({name, value_text(v), QString::fromLatin1(NO_MULTI_ENUM_OPTION)});
                }
                r.fields.insert(f.gid, ids);
            } else {
                error("");
            }
        }
        // Other subtypes (dates, people ...) are not filled by a report.
    }
    return r;
}

// Writes the heading even for an empty list, so create_task() calls it only when there are errors.
// The texts go into one arg() call, which fills all places in a single pass; a "%1" inside a value
// therefore stays as it is.
QString custom_field_error_block(const std::vector<CustomFieldError> &errors)
{
    QString block = QStringLiteral("The following custom fields were not filled correctly: \n");
    for (const CustomFieldError &e : errors)
        block += QStringLiteral("\tCustom Field Name: %1. Custom Field Value: %2. Error: %3.\n")
                     .arg(e.name, e.value, e.description);
    return block;
}

// ---------------------------------------------------------------------------------------------
// The report

AsanaReport::AsanaReport(ProductArm *product, QString name, QString description, QString category,
                         FieldInputs custom_field_inputs, std::optional<int> device_id, MakerSettings settings,
                         QObject *parent)
    : QObject(parent), product_(product), name_(std::move(name)), description_(std::move(description)),
      category_(std::move(category)), custom_inputs_(std::move(custom_field_inputs)), device_id_(device_id),
      settings_(std::move(settings))
{
}

// Cancels the token that running requests and coroutines hold copies of, so a coroutine that
// outlives the report finds it cancelled at its next check.
AsanaReport::~AsanaReport()
{
    cancel_.cancel();
}

// The number of steps that make 100 percent. A single-device report has just the main task; a
// product report adds two for each board, one for its subtask and one for its dump, so 3 boards
// give 1 + 2 * 3 = 7.
int AsanaReport::total_tasks() const
{
    if (device_id_)
        return 1;
    return 1 + 2 * (product_ ? int(product_->device_list().size()) : 0);
}

void AsanaReport::cancel()
{
    cancel_.cancel();
}

// The signal goes out only on a real change, so setting the same value again wakes no listener.
void AsanaReport::set_progress(double progress)
{
    if (progress == progress_)
        return;
    progress_ = progress;
    emit progress_changed();
}

// Only counts. The caller must follow with set_progress() to make the new share visible, which
// lets a board's two steps show as one move.
void AsanaReport::step()
{
    ++steps_done_;
}

// The common way out for a report that ends early: keeps the reason in last_error_, logs it and
// returns an unsent Outcome. task_gid_ goes along, so a failure after create_task() still names
// the task that was already made.
AsanaReport::Outcome AsanaReport::failed(const QString &why)
{
    last_error_ = why;
    log()->warn("Report not sent: {}", why.toStdString());
    Outcome o;
    o.error = why;
    o.task_gid = task_gid_;
    o.sent = false;
    return o;
}

// Null when the product is gone or has no board with this id. The pointer is plain, so a caller
// that waits afterwards has to put it into a QPointer first.
Device *AsanaReport::device_with_id(int device_id) const
{
    if (!product_)
        return nullptr;
    for (Device *d : product_->device_list())
        if (d->device_id() == device_id)
            return d;
    return nullptr;
}

// Returns the existing client or builds one from the access token. Null means no connection:
// last_error_ is set when there was no token, but not when the report was cancelled or destroyed
// during the wait.
QCoro::Task<AsanaClient *> AsanaReport::ensure_client()
{
    if (client_)
        co_return client_.get();
    const QPointer<AsanaReport> self(this);
    const hc::CancellationToken cancel = cancel_;
    const AsanaManager::PatResult pat = co_await AsanaManager::get_pat(settings_, cancel);
    if (!self || cancel.cancelled())
        co_return nullptr;
    if (pat.token.isEmpty()) {
        last_error_ = AsanaManager::no_token_error(pat);
        co_return nullptr;
    }
    // Checked again because another call may have made the client while this one waited for the
    // token; replacing it would pull it from under that call.
    if (!client_)
        client_ = std::make_unique<AsanaClient>(settings_.tracker_url, pat.token, cancel_);
    co_return client_.get();
}

// Proves the token by asking the tracker who it belongs to, and keeps that user's id for
// remove_own_follower(). The result is true only when the request succeeded, a usable id came back
// and nothing was cancelled meanwhile.
QCoro::Task<bool> AsanaReport::asana_connection()
{
    const QPointer<AsanaReport> self(this);
    AsanaClient *client = co_await ensure_client();
    if (!self)
        co_return false;
    if (!client) {
        result_ = false;
        co_return false;
    }
    const AsanaResult me = co_await client->me();
    if (!self)
        co_return false;
    const auto gid = asana_gid(me.data.toObject().value(QLatin1String("gid")));
    result_ = me.ok() && gid.has_value() && !cancel_.cancelled();
    if (result_)
        user_gid_ = *gid;
    else
        last_error_ = me.ok() ? QStringLiteral("the tracker did not name the token's user") : me.error;
    co_return result_;
}

// Takes the token's user off the task's followers. Returns nothing on success and the error text
// on failure; the callers here ignore it, so a failure is logged but costs no report.
QCoro::Task<std::optional<QString>> AsanaReport::remove_own_follower(QString task_gid)
{
    if (user_gid_.isEmpty())
        co_return QStringLiteral("the token's user is not known");
    // The client needs no null check: user_gid_ is set only after a client has answered in
    // asana_connection(), so a known user implies a client.
    AsanaClient *client = client_.get();
    const AsanaResult r = co_await client->remove_follower(task_gid, user_gid_);
    if (!r.ok()) {
        log()->warn("The report's own user stays a follower of {}: {}", task_gid.toStdString(), r.error.toStdString());
        co_return r.error;
    }
    co_return std::nullopt;
}

// Posts the main task and then does what needs its id: the follower, the section and the subtask
// about wrong fields. default_inputs_ must be filled beforehand, and custom_inputs_ override them
// by name.
QCoro::Task<AsanaReport::Outcome> AsanaReport::create_task()
{
    const QPointer<AsanaReport> self(this);
    const std::optional<TrackerPlace> place = settings_.place(category_);
    // Checked before any request, so a category without a valid project and section fails without
    // touching the network.
    if (!place || !asana_gid(place->project) || !asana_gid(place->section))
        co_return failed(QStringLiteral("no tracker project and section are set for \"%1\" reports").arg(category_));
    // An earlier successful asana_connection() is reused; the client and the user id are then both
    // at hand.
    if (user_gid_.isEmpty()) {
        const bool connected = co_await asana_connection();
        if (!self)
            co_return Outcome{};
        if (!connected)
            co_return failed(last_error_);
    }
    AsanaClient *client = client_.get();

    HandleCustomFields handler(*client, place->project, default_inputs_, custom_inputs_);
    const HandleCustomFields::Result fields = co_await handler.format_custom_field_input();
    if (!self || cancel_.cancelled())
        co_return failed(QStringLiteral("cancelled"));
    // Fields that were refused do not block the task. Their error block is added to the notes here
    // and repeated in a subtask further down.
    QString notes = description_;
    const QString block = fields.errors.empty() ? QString() : custom_field_error_block(fields.errors);
    if (!block.isEmpty())
        notes += QStringLiteral("\n\n") + block;

    QJsonObject data;
    data.insert(QStringLiteral("name"), name_);
    data.insert(QStringLiteral("notes"), notes);
    data.insert(QStringLiteral("projects"), QJsonArray{place->project});
    data.insert(QStringLiteral("custom_fields"), fields.fields);
    const AsanaResult task = co_await client->create_task(data);
    if (!self || cancel_.cancelled())
        co_return failed(QStringLiteral("cancelled"));
    // A reply without an id counts as a failure too, since the section, the subtasks and the
    // attachments all address the task by it.
    const QString gid = gid_of(task);
    if (!task.ok() || gid.isEmpty())
        co_return failed(task.ok() ? QStringLiteral("the tracker gave no id for the new task")
                                   : QStringLiteral("the task was not created: %1").arg(task.error));
    // From here on the task exists in the tracker, so the remaining steps return out with sent
    // set, even when they fail or are cancelled.
    task_gid_ = gid;
    Outcome out;
    out.sent = true;
    out.task_gid = gid;

    co_await remove_own_follower(gid);
    if (!self || cancel_.cancelled())
        co_return out;
    // A task outside its section is still a sent report, so this failure only adds a line to the
    // problems.
    const AsanaResult section = co_await client->add_to_section(place->section, gid);
    if (!self || cancel_.cancelled())
        co_return out;
    if (!section.ok()) {
        log()->warn("The report's task is not in its section: {}", section.error.toStdString());
        out.problems << QStringLiteral("the task was not put in its section");
    }
    if (!block.isEmpty()) {
        const auto sub = co_await create_subtask(gid, QString::fromLatin1(FIX_SUBTASK_NAME), block, {});
        if (!self)
            co_return out;
        if (!sub)
            out.problems << QStringLiteral("the custom-field subtask");
    }
    co_return out;
}

// Creates a subtask and returns its id, or nothing on any failure. The preset values are matched
// against the main project's fields, and those that do not fit are only logged, not written into
// the subtask.
QCoro::Task<std::optional<QString>> AsanaReport::create_subtask(QString task_gid, QString name, QString notes,
                                                                FieldInputs preset)
{
    const QPointer<AsanaReport> self(this);
    AsanaClient *client = client_.get();
    const std::optional<TrackerPlace> place = settings_.place(category_);
    // The client is not made here; create_task() or asana_connection() must have run before,
    // otherwise no subtask is created.
    if (!client || !place)
        co_return std::nullopt;
    HandleCustomFields handler(*client, place->project, std::move(preset), {});
    const HandleCustomFields::Result fields = co_await handler.format_custom_field_input();
    if (!self || cancel_.cancelled())
        co_return std::nullopt;
    if (!fields.errors.empty())
        log()->warn("Subtask \"{}\": {} custom field(s) not filled", name.toStdString(), fields.errors.size());
    QJsonObject data;
    data.insert(QStringLiteral("name"), name);
    data.insert(QStringLiteral("notes"), notes);
    data.insert(QStringLiteral("custom_fields"), fields.fields);
    const AsanaResult sub = co_await client->create_subtask(task_gid, data);
    if (!self || cancel_.cancelled())
        co_return std::nullopt;
    const QString gid = gid_of(sub);
    if (!sub.ok() || gid.isEmpty()) {
        log()->warn("Subtask \"{}\" not created: {}", name.toStdString(), sub.error.toStdString());
        co_return std::nullopt;
    }
    // After this wait only the local gid is used, so no further check that the report still exists
    // is needed.
    co_await remove_own_follower(gid);
    co_return gid;
}

// Nothing returned means success and a text is the reason of a failure, the reverse of
// create_subtask(), where nothing means failure.
QCoro::Task<std::optional<QString>> AsanaReport::add_attachment(QString task_gid, QString file_path)
{
    const QPointer<AsanaReport> self(this);
    AsanaClient *client = client_.get();
    if (!client)
        co_return QStringLiteral("no tracker connection");
    const AsanaResult r = co_await client->add_attachment(task_gid, file_path);
    if (!self || cancel_.cancelled())
        co_return QStringLiteral("cancelled");
    // Runs before the upload's result is looked at, so the own user is taken off the followers
    // whether or not the file went up.
    co_await remove_own_follower(task_gid);
    if (!r.ok()) {
        log()->warn("Attachment not uploaded: {}", r.error.toStdString());
        co_return r.error;
    }
    co_return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// What the boards tell

QCoro::Task<FieldInputs> AsanaReport::get_default_device_info(Device *device, int device_id)
{
    const QString unknown = QString::fromLatin1(UNKNOWN);
    // The entries are filled in by position below: 0 the name, 1 the software version, 2 the
    // mechanical version, 3 the serial number. Reordering them means changing those indexes.
    // Starting with UNKNOWN lets an early return hand back whatever was read so far.
    FieldInputs info{{QStringLiteral("Device"), unknown},
                     {QStringLiteral("Software Version"), unknown},
                     {QStringLiteral("Mechanical Version"), unknown},
                     {QStringLiteral("Serial Number"), unknown}};
    if (product_)
        for (const auto &[name, id] : product_->deviceid_names())
            if (id == device_id) {
                info[0].second = name.toUpper();
                break;
            }
    const QPointer<Device> dev(device);
    if (!dev)
        co_return info;

    // Asks the board only when the value is not held yet. If it stays missing or comes back empty,
    // the entry remains UNKNOWN.
    if (!dev->software_version.get())
        co_await dev->get_software_version();
    if (!dev || cancel_.cancelled())
        co_return info;
    if (const auto &v = dev->software_version.get(); v && !v->empty())
        info[1].second = dotted(*v);

    // Only boards with the Joint capability have a mechanical version. After the wait the
    // capability is looked up again instead of using the pointer taken before it.
    if (Joint *joint = dev->capability<Joint>()) {
        if (!joint->mechanical_version.get())
            co_await joint->get_mechanical_version();
        if (!dev || cancel_.cancelled())
            co_return info;
        if (const auto &v = dev->capability<Joint>()->mechanical_version.get(); v && !v->empty())
            info[2].second = dotted(std::vector<double>(v->begin(), v->end()));
    }

    if (!dev->serial_number.get())
        co_await dev->get_serial_number();
    if (!dev || cancel_.cancelled())
        co_return info;
    if (const auto &v = dev->serial_number.get())
        info[3].second = number_text(*v);
    co_return info;
}

namespace {

// The parameter group of a board's class; NONE for a board that takes every packet.
ParamGroup group_of(const Device *device)
{
    // The first match wins, so a class derived from another one tested here has to come before it.
    // A null device matches none of the casts and ends at NONE.
    if (dynamic_cast<const HM703 *>(device))
        return ParamGroup::HM703;
    if (dynamic_cast<const HM708 *>(device))
        return ParamGroup::HM708;
    if (dynamic_cast<const VOZO2 *>(device))
        return ParamGroup::VOZO2;
    if (dynamic_cast<const HV703 *>(device)) // also HV703Base and HV703KinematicsBase
        return ParamGroup::HV703;
    return ParamGroup::NONE;
}

using Json = nlohmann::ordered_json;

// Builds one entry of the dump. A row with no or one data name gets a plain value, one with more
// gets an object keyed by those names. Values the reply lacks become null: three names and two
// values leave the third null, and no reply leaves all of them null.
Json dump_record(const PacketRowSpec &row, const std::optional<PacketValue> &reply)
{
    Json record;
    record["id"] = int(row.packet_id);
    record["name"] = std::string(row.name);
    const std::size_t fields = std::max<std::size_t>(1, row.data_names.size());
    const std::vector<double> values = reply ? reply->to_doubles() : std::vector<double>{};
    const auto value = [&](std::size_t i) -> Json {
        if (i >= values.size())
            return nullptr;
        if (row.data_type == DataType::FLOAT)
            return values[i];
        // Replies arrive as doubles; the types other than FLOAT are rounded back to integers, so
        // 4.0 is written as 4.
        return static_cast<long long>(std::llround(values[i]));
    };
    if (fields == 1) {
        record["values"] = value(0);
    } else {
        Json object = Json::object();
        for (std::size_t i = 0; i < fields; ++i)
            object[row.data_names[i]] = value(i);
        record["values"] = std::move(object);
    }
    return record;
}

// One request of the dump; its record joins the list when its answer (or its last time-out) came.
QCoro::Task<> dump_one(QPointer<Device> device, const PacketRowSpec *row, double timeout,
                       std::shared_ptr<Json> records)
{
    std::optional<PacketValue> reply;
    // A board that is gone skips the request, but its row still gets a record with null values.
    if (device)
        reply = co_await device->request(int(row->packet_id), timeout, AsanaReport::DUMP_ATTEMPTS);
    records->push_back(dump_record(*row, reply));
}

} // namespace

// Asks the board for the packets of its parameter group and writes the answers as JSON into the
// settings folder. Returns the path, or nothing when cancelled or when the file could not be
// written.
QCoro::Task<std::optional<QString>> AsanaReport::get_configuration_file(int device_id)
{
    const QPointer<AsanaReport> self(this);
    const QPointer<Device> device(device_with_id(device_id));
    // A copy of the token stays readable after the report is destroyed. Because the destructor
    // cancels it, the check in the loop below also stops the dump in that case, before any member
    // is used again.
    const hc::CancellationToken cancel = cancel_;
    // Taken before the first request, so the file name carries the time the dump began, not when
    // it ended.
    const QDateTime started = clock();
    const ParamGroup group = device ? group_of(device) : ParamGroup::NONE;
    std::vector<const PacketRowSpec *> rows;
    // Pointers to the rows are kept beyond this loop and across the waits, so the table behind
    // packet_row_specs() has to outlive the dump.
    for (const PacketRowSpec &row : packet_row_specs())
        if (group == ParamGroup::NONE || is_in_group(row.parameter_groups, group))
            rows.push_back(&row);

    const auto records = std::make_shared<Json>(Json::array());
    // Requests go out in groups, and a group must be answered or timed out before the next one
    // starts, which limits how many the board has to handle at once. With groups of 4, 10 rows
    // would go as 4, 4 and 2. Within a group, records are stored in the order they finish.
    for (std::size_t first = 0; first < rows.size(); first += DUMP_GROUP_SIZE) {
        // A lost board only ends the asking: the records so far are still written, and an unknown
        // device id gives an empty list. Cancelling writes no file.
        if (!device || cancel.cancelled())
            break;
        std::vector<QCoro::Task<>> group_tasks;
        const std::size_t end = std::min(rows.size(), first + DUMP_GROUP_SIZE);
        for (std::size_t i = first; i < end; ++i)
            group_tasks.push_back(dump_one(device, rows[i], dump_request_timeout, records));
        for (auto &t : group_tasks)
            co_await t;
    }
    if (!self || cancel.cancelled())
        co_return std::nullopt;

    const QString file_name = QStringLiteral("packets_deviceID_%1_%2.json")
                                  .arg(device_id)
                                  .arg(started.toString(QStringLiteral("dd-MM-yyyy_HH-mm-ss")));
    const auto path = loadsave::get_settings_file_path(file_name.toStdString());
    if (!path) {
        log()->error("No settings folder for the packet dump of device {}", device_id);
        co_return std::nullopt;
    }
    const QString qpath = QString::fromStdString(path->string());
    QSaveFile file(qpath);
    const std::string text = records->dump(4, ' ', true);
    // The checks run in this order and stop at the first failure. QSaveFile puts the file under
    // its final name only in commit(), so a failed write leaves no half-written dump there.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        log()->error("Cannot write {}: {}", qpath.toStdString(), file.errorString().toStdString());
        co_return std::nullopt;
    }
    co_return qpath;
}

// Extra lines for the two errors that have readings worth showing. Other errors, a missing board
// or a board without the needed capability give an empty text.
QCoro::Task<QString> AsanaReport::error_details(HardwareStatus error, QPointer<Device> device)
{
    if (!device)
        co_return QString();
    if (error == HardwareStatus::HARDWARE_OVER_PRESSURE) {
        if (!device->capability<ClimateDevice>())
            co_return QString();
        // Each read re-finds the capability: the board may be gone after any wait.
        const auto climate = [&]() -> ClimateDevice * { return device ? device->capability<ClimateDevice>() : nullptr; };
        // Only readings not held yet are requested, and one that does not arrive is shown as
        // UNKNOWN.
        if (climate() && !climate()->temperature.get())
            co_await climate()->get_temperature();
        if (climate() && !climate()->pressure.get())
            co_await climate()->get_pressure();
        if (climate() && !climate()->humidity.get())
            co_await climate()->get_humidity();
        if (climate() && !climate()->factory_climate.get())
            co_await climate()->get_factory_climate();
        if (!climate())
            co_return QString();
        const ClimateDevice &c = *climate();
        // The factory climate is a list in the order temperature, pressure, humidity.
        co_return QStringLiteral("Internal Temperature: %1 Internal Pressure: %2 Internal Humidity: %3 \n"
                                 "Factory Temperature: %4 Factory Pressure: %5 Factory Humidity: %6\n")
            .arg(fixed2(c.temperature.get()), fixed2(c.pressure.get()), fixed2(c.humidity.get()),
                 fixed2(element(c.factory_climate.get(), 0)), fixed2(element(c.factory_climate.get(), 1)),
                 fixed2(element(c.factory_climate.get(), 2)));
    }
    if (error == HardwareStatus::JOINT_SERVICE_DUE) {
        if (!device->capability<Joint>())
            co_return QString();
        if (!device->capability<Joint>()->joint_odometer.get())
            co_await device->capability<Joint>()->get_joint_odometer();
        if (!device)
            co_return QString();
        const auto &o = device->capability<Joint>()->joint_odometer.get();
        // The odometer list alternates between totals and service values: 0, 2 and 4 are the
        // total, medium and low current totals, while 1, 3 and 5 are their service counterparts.
        // That is why the indexes are out of order here.
        co_return QStringLiteral("Total Revs: %1 \t\tTotal Med Current Revs: %2 \t\tTotal Low Current Revs: %3\n"
                                 "Total Revs Service: %4 \tMed Current Revs Service: %5 \tLow Current Revs Service: %6")
            .arg(fixed2(element(o, 0)), fixed2(element(o, 2)), fixed2(element(o, 4)), fixed2(element(o, 1)),
                 fixed2(element(o, 3)), fixed2(element(o, 5)));
    }
    co_return QString();
}

// ---------------------------------------------------------------------------------------------
// Product and single-device reports

QCoro::Task<AsanaReport::Outcome> AsanaReport::send_product_report_to_asana()
{
    const QPointer<AsanaReport> self(this);
    if (!product_)
        co_return failed(QStringLiteral("the product was removed"));
    // Set before create_task(), which reads it as the main task's default field values.
    default_inputs_ = {{QString::fromLatin1(PRODUCT_TYPE_FIELD), product_->display_string()}};
    steps_done_ = 0;
    set_progress(0);
    // The boards as they are now: a product that goes away meanwhile ends the report.
    std::vector<QPointer<Device>> devices;
    for (Device *d : product_->device_list())
        devices.emplace_back(d);
    // Taken once, with no wait since the device list was copied, so the total matches the boards
    // in the loop even if the product changes later.
    const int total = total_tasks();

    Outcome out = co_await create_task();
    if (!self)
        co_return Outcome{};
    if (!out.sent)
        co_return out;
    step();
    set_progress(100.0 * steps_done_ / total);

    for (const QPointer<Device> &device : devices) {
        // The main task already exists at this point, so this failure leaves it in the tracker and
        // passes its id along in the Outcome.
        if (!product_ || !device)
            co_return failed(QStringLiteral("the product was removed while its report was sent"));
        if (cancel_.cancelled())
            co_return failed(QStringLiteral("cancelled"));
        // Id and name are copied before the waits, because the problem lines below may have to
        // name a board that is gone by then.
        const int id = device->device_id();
        const QString board = device->name;
        const FieldInputs info = co_await get_default_device_info(device, id);
        if (!self)
            co_return Outcome{};
        const std::optional<QString> dump = co_await get_configuration_file(id);
        if (!self)
            co_return Outcome{};
        if (!product_ || !device)
            co_return failed(QStringLiteral("the product was removed while its report was sent"));
        if (cancel_.cancelled())
            co_return failed(QStringLiteral("cancelled"));

        // A copy, because error_details() waits inside the loop and the board's own counter may
        // change or vanish meanwhile.
        const HwStatusCounter counter = device->hardware_status_counter.get().value_or(HwStatusCounter{});
        QString name = device->name;
        // The figure is the number of entries in the counter, which is also the number of status
        // paragraphs in the notes. Two entries give "name - ERRORS (2)".
        if (!counter.empty())
            name += QStringLiteral(" - ERRORS (%1)").arg(counter.size());
        // A connection state that was never reported is written as False.
        QString notes = QStringLiteral("Device connection status: ") +
                        (device->connected.get().value_or(false) ? QStringLiteral("True") : QStringLiteral("False")) +
                        u'\n';
        for (const auto &[flag, entry] : counter) {
            const QString details = co_await error_details(flag, device);
            if (!self)
                co_return Outcome{};
            // The name is passed with its length, so it need not end in a null character. A flag
            // without a name appears as "HardwareStatus.UNKNOWN".
            notes += QStringLiteral("\nHardwareStatus.") +
                     QString::fromLatin1(enum_name(flag).value_or("UNKNOWN").data(),
                                         qsizetype(enum_name(flag).value_or("UNKNOWN").size())) +
                     u'\n' + details;
        }

        const std::optional<QString> sub = co_await create_subtask(out.task_gid, name, notes, info);
        if (!self)
            co_return Outcome{};
        // Each branch below takes the second step, also when there is nothing to attach, so a
        // board always counts for two and the bar reaches 100. With 2 boards the total is 5: 20
        // after the main task, then 60, then 100.
        step();
        if (!sub) {
            out.problems << QStringLiteral("the subtask of %1").arg(board);
            step();
        } else if (!dump) {
            out.problems << QStringLiteral("the parameter dump of %1").arg(board);
            step();
        } else {
            // The result holds an error text when the upload failed, so a set value is the bad
            // case here.
            const std::optional<QString> attached = co_await add_attachment(*sub, *dump);
            if (!self)
                co_return Outcome{};
            if (attached)
                out.problems << QStringLiteral("the attachment of %1").arg(board);
            step();
        }
        set_progress(100.0 * steps_done_ / total);
    }
    if (cancel_.cancelled())
        co_return failed(QStringLiteral("cancelled"));
    co_return out;
}

// Reports on the single board named by device_id_, with its versions and serial number as the main
// task's default fields. There are no board subtasks, and a failed dump does not stop the task
// because its result is not used.
QCoro::Task<AsanaReport::Outcome> AsanaReport::send_report_to_asana()
{
    const QPointer<AsanaReport> self(this);
    if (!product_)
        co_return failed(QStringLiteral("the product was removed"));
    if (!device_id_)
        co_return failed(QStringLiteral("no device was named for the report"));
    Device *device = device_with_id(*device_id_);
    // A task about a board that is not there would carry nothing but unknowns and an empty dump.
    if (!device)
        co_return failed(QStringLiteral("the product has no device %1").arg(*device_id_));
    steps_done_ = 0;
    set_progress(0);
    default_inputs_ = co_await get_default_device_info(device, *device_id_);
    if (!self)
        co_return Outcome{};
    if (cancel_.cancelled())
        co_return failed(QStringLiteral("cancelled"));
    // Kept in the settings folder for the maker's staff to ask for; not attached.
    co_await get_configuration_file(*device_id_);
    if (!self)
        co_return Outcome{};
    // create_task() does not look at the product, so its removal during the reads has to be caught
    // here, before anything is posted.
    if (!product_)
        co_return failed(QStringLiteral("the product was removed while its report was sent"));
    if (cancel_.cancelled())
        co_return failed(QStringLiteral("cancelled"));
    Outcome out = co_await create_task();
    if (!self)
        co_return Outcome{};
    // With device_id_ set the total is 1, so this step moves the progress from 0 to 100; a report
    // that was not sent stays at 0.
    if (out.sent) {
        step();
        set_progress(100.0 * steps_done_ / total_tasks());
    }
    co_return out;
}
