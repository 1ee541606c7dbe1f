#pragma once
// The diagnostic report of a product: a task in the maker's tracker with the product's type, and
// under it one subtask per board with the board's state, its errors and a dump of every readable
// parameter as an attachment. A single-device report (the health panel's per-error button) is one
// task with the board's identity as custom fields.
//
// Every tracker call and every device request is asynchronous on the GUI loop; `cancel` ends a
// report at the next step (the form's time limits use it). The report holds its product by
// QPointer: a product removed meanwhile ends the report as failed. A part that failed (the task
// not put in its section, a subtask or an attachment) does not stop the others: it is named in
// the outcome's problems, so "sent" alone is said only when everything went.
#include "HC_Core/async_tools.h"
#include "HC_Core/enums/hardware_status.h"
#include "asana_manager/asana_client.h"
#include "asana_manager/maker_settings.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Device;
class ProductArm;

// Custom field values by field name, in the order given. A text, a number, or an array (several
// options of a multi_enum field).
using FieldInputs = std::vector<std::pair<QString, QJsonValue>>;

// `inputs` with `name` set to `value`: a value given before under that name is replaced in place.
void set_field_input(FieldInputs &inputs, const QString &name, QJsonValue value);

// One custom field that could not be filled: its name, the value given and why.
struct CustomFieldError {
    QString name;
    QString value;
    QString description;
    friend bool operator==(const CustomFieldError &, const CustomFieldError &) = default;
};

// Matches field values by name against a project's custom fields and gives the tracker's field
// map (field id -> value or option id(s)) and the values it could not use.
class HandleCustomFields {
public:
    static constexpr char NOT_A_FIELD[] = "not a valid custom field in Asana";
    static constexpr char BAD_TEXT[] = "input to text type custom field is not valid";
    static constexpr char BAD_NUMBER[] = "input to number type custom field is not valid";
    static constexpr char NO_ENUM_OPTION[] = "input to enum type custom field does not exist as a valid option";
    static constexpr char BAD_ENUM[] = "input to enum type custom field is not valid";
    static constexpr char NO_MULTI_ENUM_OPTION[] =
        "input to multi_enum type custom field does not exist as a valid option";

    struct Result {
        QJsonObject fields;
        std::vector<CustomFieldError> errors;
    };

    // `defaults` first, then `inputs` (a value of the same name replaces the default).
    HandleCustomFields(AsanaClient &client, QString project_gid, std::optional<FieldInputs> defaults,
                       FieldInputs inputs);

    // Reads the project's custom-field settings and matches the inputs. When they cannot be read
    // every input is an error saying so (the report goes on without its fields).
    QCoro::Task<Result> format_custom_field_input();

    // The matching itself, on the project's custom-field settings as the tracker lists them.
    static Result match(const QJsonArray &settings, const FieldInputs &inputs);
    // How a value given is written in an error line.
    static QString value_text(const QJsonValue &value);

private:
    AsanaClient &client_;
    QString project_gid_;
    FieldInputs inputs_;
};

// "The following custom fields were not filled correctly: \n" and one line per error.
QString custom_field_error_block(const std::vector<CustomFieldError> &errors);

class AsanaReport : public QObject {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progress_changed)
public:
    static constexpr char FIX_SUBTASK_NAME[] = "Fix custom field handling (automatically generated subtask)";
    static constexpr char PRODUCT_TYPE_FIELD[] = "Product Type";
    static constexpr char UNKNOWN[] = "UNKNOWN";
    // Packet dump: requests in groups of this many, each with this time-out and attempts.
    static constexpr int DUMP_GROUP_SIZE = 10;
    static constexpr int DUMP_ATTEMPTS = 3;
    // Seconds; tests shorten it so that a silent board does not take half a minute.
    static inline double dump_request_timeout = 0.4;

    struct Outcome {
        bool sent = false;
        // Why nothing (or not the task) was sent; empty when the task was made.
        QString error;
        // Parts that failed while the rest went on ("the attachment of B", ...).
        QStringList problems;
        QString task_gid;
        bool complete() const { return sent && problems.isEmpty(); }
    };

    // A product report; `device_id` for a single-device report.
    AsanaReport(ProductArm *product, QString name, QString description, QString category,
                FieldInputs custom_field_inputs = {}, std::optional<int> device_id = std::nullopt,
                MakerSettings settings = MakerSettings::load(), QObject *parent = nullptr);
    ~AsanaReport() override;

    double progress() const { return progress_; }
    int total_tasks() const;
    // The connection check's outcome; true until a check failed.
    bool result() const { return result_; }
    const QString &task_gid() const { return task_gid_; }
    // Why the last check or tracker call failed.
    const QString &last_error() const { return last_error_; }
    const FieldInputs &default_field_inputs() const { return default_inputs_; }

    // The local time used in file names (tests fix it).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // Fetches the token and checks it on the tracker: `result` tells.
    QCoro::Task<bool> asana_connection();
    QCoro::Task<Outcome> send_product_report_to_asana();
    QCoro::Task<Outcome> send_report_to_asana();

    // Ends the report at its next step; every wait of it wakes.
    void cancel();
    bool cancelled() const { return cancel_.cancelled(); }

    // The task with the caller's and the default fields, followed by nothing, put in the
    // category's section; the fix-fields subtask when fields were refused. Empty task gid when
    // the task was not made.
    QCoro::Task<Outcome> create_task();
    // Returns the subtask's gid, or nothing when it was not made.
    QCoro::Task<std::optional<QString>> create_subtask(QString task_gid, QString name, QString notes,
                                                       FieldInputs preset);
    // Uploads the file to the task; the error, or nothing when it went.
    QCoro::Task<std::optional<QString>> add_attachment(QString task_gid, QString file_path);

    // "Device", "Software Version", "Mechanical Version", "Serial Number" of the board, read from
    // it when not known; "UNKNOWN" for what cannot be read.
    QCoro::Task<FieldInputs> get_default_device_info(Device *device, int device_id);
    // Asks the board for every packet of its class's group and writes the dump into the settings
    // folder; the file's path, or nothing when it could not be written.
    QCoro::Task<std::optional<QString>> get_configuration_file(int device_id);

    // The notes' text for an error of the board: climate values or the joint's odometer.
    static QCoro::Task<QString> error_details(HardwareStatus error, QPointer<Device> device);

signals:
    void progress_changed();

private:
    QCoro::Task<AsanaClient *> ensure_client();
    QCoro::Task<std::optional<QString>> remove_own_follower(QString task_gid);
    void set_progress(double progress);
    void step();
    Outcome failed(const QString &why);
    // The product's board of that id, or null.
    Device *device_with_id(int device_id) const;

    QPointer<ProductArm> product_;
    QString name_;
    QString description_;
    QString category_;
    FieldInputs custom_inputs_;
    FieldInputs default_inputs_;
    std::optional<int> device_id_;
    MakerSettings settings_;
    std::unique_ptr<AsanaClient> client_;
    QString user_gid_;
    hc::CancellationToken cancel_;
    double progress_ = 0.0;
    int steps_done_ = 0;
    bool result_ = true;
    QString task_gid_;
    QString last_error_;
};
