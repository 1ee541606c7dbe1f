/*
 * Runs the upload as one coroutine chain: upload_config_files starts run_upload, which takes the
 * holds and awaits upload_steps; that finds the boards, awaits upload_board for each board with a
 * file, and ends in save_steps. The inner steps return true when they ran to an end, failures
 * included, and false when they were broken off, which makes run_upload put the boards in
 * in_factory_ back into STANDBY. The dialog can be destroyed during a co_await, so its coroutines
 * keep a QPointer to it and test that before touching a member again. Cancelling works through
 * token copies, which have to share one state with cancel_.
 */
#include "hudpanels/update_modules/config_upload/config_upload.h"

#include "zvstyle_v3/zvstyle.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/config_file.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "filedialog/filedialog.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/config_file_names.h"
#include "products/counted_save.h"
#include "products/device.h"
#include "products/hs_product.h"
#include "products/master_arm/master_arm.h"
#include "products/product_type.h"

#include <QDir>

#include <algorithm>
#include <filesystem>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.config_upload");
    return logger;
}

constexpr int MODE = int(PacketID::MODE);
const int FACTORY = int(to_int(Mode::FACTORY));
const int STANDBY = int(to_int(Mode::STANDBY));

const QString RED = QStringLiteral("[color=ff0000]");
const QString GREEN = QStringLiteral("[color=00ff00]");
const QString END = QStringLiteral("[/color]");

// The text goes in unescaped. Callers pass names and exception texts that come from files through
// escape_markup first, otherwise brackets in them would be read as markup.
QString red(const QString &text) { return RED + text + END; }

QString id_list(const std::vector<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

QString qs(const std::string &text) { return QString::fromStdString(text); }

// True while someone other than an upload holds the station's sending off (the emergency stop):
// then nothing may be sent with the override.
bool another_owner_holds_sending()
{
    // Holds named HOLDER are passed over however many there are, so the dialog's hold and the one
    // taken by put_back_into_standby may overlap.
    for (const std::string &holder : sending_switch::holds().holders())
        if (holder != ConfigUpload::HOLDER)
            return true;
    return false;
}

// Reading a packet: up to timing.read_attempts requests, the first answer counts.
QCoro::Task<std::optional<PacketValue>> read_packet(QPointer<CommConnection> connection, int id, int packet,
                                                    ConfigUpload::Timing timing, hc::CancellationToken token)
{
    // A board that never answers costs every attempt: with the default timing 50 time-outs of
    // 0.05, 2.5 in all. The result is empty for a silent board, a lost link and a cancel alike, so
    // callers test the token themselves to tell them apart.
    for (int attempt = 0; attempt < timing.read_attempts; ++attempt) {
        // Tested before each request, because the connection can be destroyed or the token
        // cancelled while the previous request was awaited.
        if (!connection || token.cancelled() || !connection->connected())
            co_return std::nullopt;
        RequestReply reply = co_await connection->request(id, packet, timing.read_timeout, true);
        // An answer without data also ends the reading: it gives an empty result and is not asked
        // for again.
        if (reply.status == RequestStatus::Reply)
            co_return reply.data.is_none() ? std::nullopt : std::optional<PacketValue>(std::move(reply.data));
        // A request that did not go out ends the reading at once; other outcomes without a reply
        // use up one attempt.
        if (reply.status == RequestStatus::NotSent)
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

bool reads_mode(const std::optional<PacketValue> &value, int mode)
{
    if (!value)
        return false;
    const std::vector<double> v = value->to_doubles();
    // Only the first value counts, cut to a whole number. The empty test has to come first, since
    // front() on an empty vector is undefined.
    return !v.empty() && int(v.front()) == mode;
}

// Puts the boards into STANDBY with the override, each checked by reading MODE back; the boards
// still in another mode come back. Sends nothing while another owner holds sending (the
// emergency stop keeps its own mode on every board). Touches no dialog: it also runs for a
// dialog that went during an upload.
QCoro::Task<std::vector<int>> put_back_into_standby(QPointer<CommConnection> connection, std::vector<int> ids,
                                                    ConfigUpload::Timing timing)
{
    // Everything is passed by value and kept in the coroutine's frame, because the destructor
    // starts this task and is gone before it ends.
    std::vector<int> not_back;
    // Its own hold: the dialog's may be gone.
    HoldSwitch::Hold hold = sending_switch::hold(ConfigUpload::HOLDER);
    // A token nobody cancels. With the upload's own token, already cancelled after a cancel,
    // read_packet would return at once and no board could be confirmed.
    hc::CancellationToken never;
    for (int id : ids) {
        bool back = false;
        for (int attempt = 0; attempt < timing.standby_tries && !back; ++attempt) {
            // Leaves only the tries for this board, which is then listed as not back; the next
            // board tests the conditions afresh.
            if (!connection || another_owner_holds_sending())
                break;
            connection->send(id, MODE, PacketValue::ints({STANDBY}), false, false, true);
            co_await never.sleep(timing.pause);
            back = reads_mode(co_await read_packet(connection, id, MODE, timing, never), STANDBY);
        }
        if (!back)
            not_back.push_back(id);
    }
    co_return not_back;
}

} // namespace

namespace config_upload {

bool values_agree(double written, double read)
{
    // Zero is handled apart to avoid dividing by it. It also means that 0 written and 0.0001 read
    // disagree, however small the difference.
    if (written == 0.0 || read == 0.0)
        return written == 0.0 && read == 0.0;
    // For 100 written, 100.05 read gives 1.0005 and agrees, while 100.2 gives 1.002 and does not.
    // Opposite signs give a negative ratio and NaN fails both comparisons, so these disagree too.
    const double ratio = read / written;
    return ratio > 0.999 && ratio < 1.001;
}

bool read_back_agrees(const PacketPrototype &row, const std::vector<double> &written,
                      const std::optional<PacketValue> &read)
{
    if (!read)
        return false;
    const std::vector<double> got = read->to_doubles();
    // Runs over the written fields, so additional fields in the answer are ignored. With three
    // written and two read back, the third decides by its default alone.
    for (size_t j = 0; j < written.size(); ++j) {
        if (j >= got.size()) {
            if (j < row.default_values.size() && row.default_values[j])
                continue;
            return false;
        }
        // The exact comparison comes first so that equal infinities agree; their ratio would be
        // NaN.
        if (written[j] != got[j] && !values_agree(written[j], got[j]))
            return false;
    }
    return true;
}

} // namespace config_upload


ConfigUpload::ConfigUpload(HSProduct *product, QObject *parent) : QObject(parent), product_(product)
{
    set_status(QStringLiteral("Select a folder to upload"));
}

ConfigUpload::~ConfigUpload()
{
    // Cancelled before the members go, so the running task also stops on its token. The task
    // created below runs up to its first wait at the call and so has its own sending hold before
    // this object's hold is destroyed.
    cancel_.cancel();
    // The task finds this dialog gone at its next wait and stops; the boards it put into FACTORY
    // go back to STANDBY without it.
    if (running_ && !in_factory_.empty() && !another_owner_holds_sending())
        hc_asyncio::create_task(put_back_into_standby(connection_, {in_factory_.begin(), in_factory_.end()}, timing),
                                "configuration upload standby");
}

void ConfigUpload::set_product(HSProduct *product)
{
    if (running_) {
        // The optional tells "no change asked for" from "change to no product", which is a null
        // pointer inside it. A later call during the same upload replaces the earlier one.
        pending_product_ = QPointer<HSProduct>(product);
        return;
    }
    if (product_ == product)
        return;
    product_ = product;
    emit product_changed();
}

QString ConfigUpload::product_name() const
{
    if (!product_)
        return {};
    const QString name = product_->product_name();
    return name.isEmpty() ? product_->display_name() : name;
}

QString ConfigUpload::start_text() const
{
    return upload_active_ ? QStringLiteral("Cancel upload") : QStringLiteral("Start upload");
}

void ConfigUpload::open()
{
    if (!view_.show(this, layout_folder, QString::fromLatin1(LAYOUT)))
        log()->warn("The configuration upload has no main frame to be drawn in");
}

void ConfigUpload::close_panel()
{
    view_.retire();
}

void ConfigUpload::get_folder_path()
{
    // One folder dialog at a time. The flag is cleared after the dialog returns, whether a folder
    // was chosen or not.
    if (folder_dialog_open_)
        return;
    folder_dialog_open_ = true;
    const QPointer<ConfigUpload> self(this);
    // The pointer is a parameter and not a capture: the lambda object dies when this method
    // returns, while a parameter lives on in the coroutine's frame across the wait.
    auto choose = [](QPointer<ConfigUpload> self) -> QCoro::Task<> {
        const std::optional<QString> folder =
            co_await filedialog::get_folder_via_dialog({QStringLiteral("Select Folder"), QStringLiteral("config_upload"),
                                                        self.data()});
        if (!self)
            co_return;
        self->folder_dialog_open_ = false;
        if (folder && !folder->isEmpty())
            self->set_folder(*folder);
    };
    hc_asyncio::create_task(choose(self), "configuration upload folder");
}

void ConfigUpload::set_folder(const QString &folder)
{
    // The folder must stay the same during an upload, because upload_board builds each path from
    // folder_path_ after the file names were already listed.
    if (running_)
        return;
    QString path = QDir::fromNativeSeparators(folder);
    if (!path.endsWith(u'/'))
        path += u'/';
    folder_path_ = path;
    emit folder_path_changed();
    // Removes the lines of the last upload. It has to precede set_status, which puts persistent_
    // in front of its text.
    persistent_.clear();
    set_status(GREEN + QStringLiteral("Folder ready for upload") + END);
}

void ConfigUpload::upload_config_files()
{
    if (running_) {
        // Cancelling only marks the token. The task notices at its next check, puts the boards
        // back and then calls finish, so running_ stays true for a while and further presses in
        // that time do nothing.
        if (!cancel_.cancelled()) {
            cancel_.cancel();
            persistent_ += QStringLiteral("\nUpload cancelled\n");
            set_status({});
        }
        return;
    }
    if (folder_path_.isEmpty())
        return;
    // A new token for each upload, since the last one may have been cancelled. A QCoro task begins
    // running at the call, so running_ is already set when this method returns and a second press
    // cancels instead of starting another upload.
    cancel_ = hc::CancellationToken();
    hc_asyncio::create_task(run_upload(cancel_), "configuration upload");
}

// ---------------------------------------------------------------------------------------------
// Status

void ConfigUpload::set_status(const QString &text)
{
    // The text lasts until the next call, the persistent lines until they are cleared: with "A"
    // kept, setting "B" shows A and B, and setting "C" afterwards shows A and C.
    status_ = persistent_ + text;
    emit status_changed();
}

void ConfigUpload::add_persistent(const QString &line)
{
    persistent_ += line + u'\n';
    set_status({});
}

void ConfigUpload::add_error(const QString &text)
{
    // Goes to the log and the error list only; callers add the red status line themselves.
    log()->error("{}", text.toStdString());
    errors_ << text;
}

void ConfigUpload::add_warning(const QString &text)
{
    log()->warn("{}", text.toStdString());
    warnings_ << text;
}

void ConfigUpload::set_upload_active(bool on)
{
    // Keeps taking and releasing the holds paired: a repeated call with the same value does
    // neither.
    if (upload_active_ == on)
        return;
    upload_active_ = on;
    if (on) {
        // Nothing of the station may drive a board while its configuration is written.
        HSProduct::set_all_controls_off();
        product_hold_ = hold_product_still(product_.data(), HOLDER);
        sending_hold_ = sending_switch::hold(HOLDER);
    } else {
        product_hold_.release();
        sending_hold_.release();
    }
    emit upload_active_changed();
}

void ConfigUpload::finish()
{
    // The holds are released and running_ is cleared before the waiting product is taken; with
    // running_ still true, set_product would only store it as pending again.
    set_upload_active(false);
    running_ = false;
    in_factory_.clear();
    // These devices were made for this upload's connection, and the next upload may use another
    // one.
    own_devices_.clear();
    if (pending_product_) {
        // Read out before the reset, which destroys the stored pointer. It is null when the
        // waiting product was destroyed meanwhile, and the dialog then has no product.
        HSProduct *next = pending_product_->data();
        pending_product_.reset();
        set_product(next);
    }
    emit upload_finished();
}

// ---------------------------------------------------------------------------------------------
// Exchanges

bool ConfigUpload::stopped_by_another_owner(hc::CancellationToken token)
{
    if (!another_owner_holds_sending())
        return false;
    // Later sends of the same upload come through here too; the cancelled token keeps the message
    // from being added again. An upload the user already cancelled gets no such message either.
    if (!token.cancelled()) {
        QStringList others;
        for (const std::string &holder : sending_switch::holds().holders())
            if (holder != HOLDER)
                others << qs(holder);
        add_persistent(red(QStringLiteral("Upload stopped: sending is held by %1.").arg(others.join(u", "))));
        add_error(QStringLiteral("Upload stopped: sending is held by ") + others.join(u", "));
        token.cancel();
    }
    return true;
}

bool ConfigUpload::send(int id, int packet, const PacketValue &data, hc::CancellationToken token)
{
    // A cancelled token is tested first, so that nothing is reported as stopped by another owner
    // after a cancel.
    if (token.cancelled() || stopped_by_another_owner(token) || !connection_)
        return false;
    return connection_->send(id, packet, data, false, false, true) == 1;
}

bool ConfigUpload::send_mode(int id, int mode, hc::CancellationToken token)
{
    std::vector<int> ids{id};
    // The base device follows the board's mode. It is left out when it is the board itself, so
    // that no device gets the packet twice.
    if (second_line_ && base_id_ && *base_id_ != id)
        ids.push_back(*base_id_);
    bool sent = true;
    for (int target : ids) {
        // Counted before the send: a board may take the mode even when the send reports nothing.
        if (mode == FACTORY)
            in_factory_.insert(target);
        // The send stands left of the && so that the base device is still sent to when the send to
        // the board failed.
        sent = send(target, MODE, PacketValue::ints({mode}), token) && sent;
    }
    return sent;
}

QCoro::Task<bool> ConfigUpload::pause(hc::CancellationToken token)
{
    // False is taken by the callers as cancelled. No member is used after the wait, so this may
    // resume when the dialog is gone; callers test their own pointer next.
    const bool slept = co_await token.sleep(timing.pause);
    co_return slept;
}

QCoro::Task<std::optional<PacketValue>> ConfigUpload::read(int id, int packet, hc::CancellationToken token)
{
    // Hands on the task without being a coroutine itself, so nothing here touches the dialog once
    // the reading has begun.
    return read_packet(connection_, id, packet, timing, token);
}

Device *ConfigUpload::device_for(int id)
{
    // The product's own Device for the id is preferred. Without one a Device is made, kept in
    // own_devices_ and reused until finish clears it, so the pointer must not be kept beyond the
    // upload.
    if (auto *arm = qobject_cast<ProductArm *>(product_.data())) {
        const auto devices = arm->device_dict();
        if (const auto it = devices.find(id); it != devices.end() && it->second)
            return it->second;
    }
    if (auto *master = qobject_cast<MasterArm *>(product_.data())) {
        const auto devices = master->device_dict();
        if (const auto it = devices.find(id); it != devices.end() && it->second)
            return it->second;
    }
    auto &own = own_devices_[id];
    if (!own)
        own = std::make_unique<Device>(connection_.data(), id);
    return own.get();
}

QCoro::Task<bool> ConfigUpload::set_mode_checked(int id, int mode, int tries, hc::CancellationToken token)
{
    const QPointer<ConfigUpload> self(this);
    bool reached = false;
    for (int attempt = 0; attempt < tries && !reached; ++attempt) {
        // The result of the send is not used: what counts is the mode the board reports. Each try
        // sends the mode again before reading.
        send_mode(id, mode, token);
        if (!co_await pause(token) || !self)
            co_return false;
        const auto got = co_await read(id, MODE, token);
        if (!self || token.cancelled())
            co_return false;
        reached = reads_mode(got, mode);
    }
    // The base device got the same mode through send_mode, so it leaves the set together with the
    // board. What is still in the set when an upload breaks off is what run_upload puts back.
    if (reached && mode == STANDBY) {
        in_factory_.erase(id);
        if (second_line_ && base_id_)
            in_factory_.erase(*base_id_);
    }
    co_return reached;
}

// ---------------------------------------------------------------------------------------------
// The upload

QCoro::Task<> ConfigUpload::run_upload(hc::CancellationToken token)
{
    const QPointer<ConfigUpload> self(this);
    // Set before the first wait, so that set_product, set_folder and a second press already see a
    // running upload.
    running_ = true;
    errors_.clear();
    warnings_.clear();
    devices_found_.clear();
    failed_records_.clear();
    failed_saves_.clear();
    in_factory_.clear();
    persistent_.clear();
    // Taken once for the whole upload. It becomes null by itself when the connection is destroyed,
    // which send and read_packet test.
    connection_ = product_ ? product_->connection() : nullptr;
    set_upload_active(true);

    bool completed = false;
    try {
        completed = co_await upload_steps(token);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        add_persistent(red(QStringLiteral("Upload failed: ") + zvstyle_v3::escape_markup(QString::fromUtf8(e.what()))));
        add_error(QStringLiteral("Upload failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;

    // Broken off (cancelled, stopped, failed part way): no board is left in FACTORY. While another
    // owner holds sending, that owner's mode stays on the boards.
    if (!completed && !in_factory_.empty() && !another_owner_holds_sending()) {
        const std::vector<int> ids(in_factory_.begin(), in_factory_.end());
        const std::vector<int> not_back = co_await put_back_into_standby(connection_, ids, timing);
        if (!self)
            co_return;
        for (int id : ids) {
            if (std::find(not_back.begin(), not_back.end(), id) != not_back.end())
                add_persistent(red(QStringLiteral("Device ID %1 not in standby mode.").arg(id)));
            else
                add_persistent(QStringLiteral("Device ID %1 in standby mode.").arg(id));
        }
    }
    finish();
}

QCoro::Task<bool> ConfigUpload::upload_steps(hc::CancellationToken token)
{
    const QPointer<ConfigUpload> self(this);
    set_status(QStringLiteral("Initialising configuration uploader..."));
    if (!product_ || !connection_ || !connection_->connected()) {
        const QString why = !product_ ? QStringLiteral("No product chosen.")
                                      : QStringLiteral("No connected link to the product.");
        add_persistent(red(why));
        add_error(QStringLiteral("Upload not started: ") + why);
        // True although nothing was uploaded: no board has been set to FACTORY yet, so there is
        // nothing to put back. The other early ends below do the same.
        co_return true;
    }
    // Empty for a product without a file-name table, which also makes second_line_ false. This is
    // reported only after the search for boards, so the status shows the boards found first.
    const std::optional<ConfigFileTable> table = config_file_table(*product_);
    second_line_ = table == ConfigFileTable::SecondLine;
    base_id_ = second_line_ ? product_->get_base_device_id() : std::nullopt;
    // A copy, because the product can be destroyed during the waits of the loop over these ids.
    const std::vector<int> product_ids = product_->device_ids;

    set_status(QStringLiteral("Checking for configuration files..."));
    std::vector<std::string> files;
    {
        std::error_code ec;
        const std::filesystem::path folder(folder_path_.toStdString());
        if (!std::filesystem::is_directory(folder, ec)) {
            persistent_.clear();
            set_status(red(QStringLiteral("Folder path not found. ")));
            add_error(QStringLiteral("Files in folder or folder path not found: ") + folder_path_);
            co_return true;
        }
        // With the error code, a folder that cannot be opened gives an empty list instead of an
        // exception, and the boards are then reported as having no file.
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".json"))
                files.push_back(name);
        }
    }

    set_status(QStringLiteral("Checking for available devices..."));
    for (int id : product_ids) {
        const auto mode = co_await read(id, MODE, token);
        if (!self || token.cancelled())
            co_return false;
        // Any mode counts as present. With boards 1, 2 and 3 and no answer from 2, the upload goes
        // on with 1 and 3.
        if (mode)
            devices_found_.push_back(id);
    }
    if (devices_found_.empty()) {
        add_persistent(red(QStringLiteral("No devices connected.")));
        add_error(QStringLiteral("No devices connected."));
        co_return true;
    }
    add_persistent(QStringLiteral("Device IDs found: ") + id_list(devices_found_));

    set_status(QStringLiteral("Starting upload..."));
    if (!table) {
        add_error(QStringLiteral("Product not supported for config upload widget"));
        add_persistent(red(QStringLiteral("Product not supported.")));
        co_return true;
    }
    for (int id : devices_found_) {
        // A board passed over below, for want of names or of a file, stays in devices_found_ and
        // still goes through save_steps.
        const std::vector<std::string> names = config_file_names(*table, id);
        if (names.empty()) {
            add_persistent(red(QStringLiteral("No options available for device ID %1").arg(id)));
            continue;
        }
        const std::optional<std::string> file = pick_config_file(names, files);
        if (!file) {
            add_persistent(QStringLiteral("No file available for device ID %1").arg(id));
            add_error(QStringLiteral("No file name present for device_id: %1").arg(id));
            continue;
        }
        const bool ok = co_await upload_board(id, qs(*file), token);
        if (!self || token.cancelled())
            co_return false;
        if (!ok && std::find(failed_records_.begin(), failed_records_.end(), id) == failed_records_.end())
            failed_records_.push_back(id);
    }

    set_status(QStringLiteral("Starting save. "));
    const bool saved = co_await save_steps(token);
    co_return saved;
}

QCoro::Task<bool> ConfigUpload::upload_board(int id, const QString &file, hc::CancellationToken token)
{
    const QPointer<ConfigUpload> self(this);
    config_file::Records records;
    try {
        const std::filesystem::path path = std::filesystem::path(folder_path_.toStdString()) / file.toStdString();
        const std::optional<config_file::Json> content = config_file::load(path);
        // Thrown so that an unreadable file takes the same way out as a parsing error: the board
        // is reported, and the caller adds it to failed_records_ and goes on with the next.
        if (!content)
            throw std::runtime_error("the file cannot be read as UTF-8 text");
        records = config_file::read_records(*content);
    } catch (const std::exception &e) {
        add_persistent(red(QStringLiteral("Error parsing ") + zvstyle_v3::escape_markup(file)));
        add_error(QStringLiteral("Error in parsing data: %1 %2").arg(id).arg(QString::fromUtf8(e.what())));
        co_return false;
    }
    add_persistent(QStringLiteral("Device ID %1 using file: %2").arg(id).arg(zvstyle_v3::escape_markup(file)));
    if (records.skipped)
        add_warning(QStringLiteral("%1: %2 entries without a name, an id and values were left out")
                        .arg(file)
                        .arg(records.skipped));

    bool all_in = true;
    // Records are written from last to first: A, B, C goes out as C, B, A. If two of them set the
    // same packet, the earlier one is written last and stays in the board.
    for (auto record = records.records.rbegin(); record != records.records.rend(); ++record) {
        const QString name = qs(record->name);
        set_status(QStringLiteral("Uploading: ") + zvstyle_v3::escape_markup(name));
        bool done = false;
        bool give_up = false;
        std::vector<double> last_values;
        std::optional<PacketValue> last_read;
        QString packet_name = name;
        for (int attempt = 0; attempt < timing.record_tries && !done && !give_up; ++attempt) {
            // Repeated for every try and not checked here; whether the write took effect shows in
            // the values read back.
            send_mode(id, FACTORY, token);
            if (!co_await pause(token) || !self)
                co_return false;
            try {
                const PacketPrototype *row = packets_.get_by_id(record->id);
                if (!row)
                    throw std::runtime_error("packet id " + std::to_string(record->id) + " is not in the packet table");
                packet_name = qs(row->name());
                const config_file::RecordValues values = config_file::record_values(*row, record->values);
                // Counts as success, so such a record does not put the board among the failed
                // ones.
                if (values.nothing || values.no_numbers()) {
                    done = true; // nothing to write
                    break;
                }
                if (const std::vector<std::string> missing = values.missing(*row); !missing.empty()) {
                    // Writing part of a packet would send the board made-up values for the rest.
                    QStringList fields;
                    for (const std::string &m : missing)
                        fields << qs(m);
                    add_persistent(red(QStringLiteral("Device ID %1 failed: %2").arg(id).arg(zvstyle_v3::escape_markup(name))));
                    add_error(QStringLiteral("Device ID %1 %2: no value for %3")
                                  .arg(id)
                                  .arg(packet_name, fields.join(QStringLiteral(", "))));
                    // Another try would find the same gap, so the loop ends. The flag also keeps
                    // the general failure message after the loop from being added on top.
                    give_up = true;
                    break;
                }
                last_values = values.numbers();
                const PacketValue data = row->encode_values(last_values);
                // Comparing with the unencoded numbers could fail for good: 2.5 in a byte packet
                // comes back as a whole number such as 2, a ratio of 0.8.
                last_values = data.to_doubles(); // as the board gets them (whole numbers for byte packets)
                send(id, record->id, data, token);
                if (!co_await pause(token) || !self)
                    co_return false;
                last_read = co_await read(id, record->id, token);
                if (!self || token.cancelled())
                    co_return false;
                done = config_upload::read_back_agrees(*row, last_values, last_read);
            } catch (const std::exception &e) {
                // An exception uses up one try and the loop goes on. The status text set here is
                // passing; the lasting red line comes after the last try.
                add_error(QStringLiteral("Error in parsing data: %1 %2: %3")
                              .arg(id)
                              .arg(packet_name, QString::fromUtf8(e.what())));
                set_status(red(QStringLiteral("Device ID %1 failed: %2").arg(id).arg(zvstyle_v3::escape_markup(name))));
            }
        }
        if (done)
            continue;
        all_in = false;
        if (give_up)
            continue;
        QStringList written;
        for (double v : last_values)
            written << QString::number(v);
        add_persistent(red(QStringLiteral("Device ID %1 failed: %2").arg(id).arg(zvstyle_v3::escape_markup(name))));
        // The brackets hold the values of the last try, and are empty when none got as far as
        // encoding. The texts go in with one arg call, so a percent mark in one is not taken for a
        // place of the next.
        add_error(QStringLiteral("Packet is not coherent: %1 %2: [%3] %4")
                      .arg(id)
                      .arg(packet_name, written.join(QStringLiteral(", ")),
                           last_read ? qs(last_read->to_string()) : QStringLiteral("no answer")));
    }
    co_return all_in;
}

QCoro::Task<bool> ConfigUpload::save_steps(hc::CancellationToken token)
{
    const QPointer<ConfigUpload> self(this);
    failed_saves_.clear();

    // The boards go through each stage together: all into FACTORY, all saved, all into STANDBY.
    // Board by board, the STANDBY of one would also reach a shared base device while others still
    // had to save.
    for (int id : devices_found_) {
        // False can mean a cancel as well as a mode not reached, so the token is tested before a
        // failure is reported. A board that did not confirm FACTORY is still asked to save.
        const bool in_factory = co_await set_mode_checked(id, FACTORY, timing.factory_tries, token);
        if (!self || token.cancelled())
            co_return false;
        if (!in_factory)
            add_persistent(red(QStringLiteral("Device ID %1 failed to enter factory mode.").arg(id)));
        else
            set_status(QStringLiteral("Device ID %1 in factory mode.").arg(id));
    }

    CountedSave how;
    how.tries = timing.save_tries;
    how.counter_timeout = timing.counter_timeout;
    how.counter_attempts = 1;
    how.settle = timing.save_settle;
    how.readback_timeout = timing.read_timeout;
    how.readback_attempts = timing.read_attempts;
    // Needed because the upload itself holds sending.
    how.override = true;
    for (int id : devices_found_) {
        // Tested here because counted_save does not send through this class's send, which makes
        // this check for the other traffic.
        if (stopped_by_another_owner(token))
            co_return false;
        Device *device = device_for(id);
        const QPointer<Device> guarded(device);
        const CountedSaveResult result = co_await counted_save(*device, how, token);
        if (!self || token.cancelled() || result.outcome == SaveOutcome::Cancelled)
            co_return false;
        if (result.saved()) {
            set_status(QStringLiteral("Device ID %1 saved config.").arg(id));
        } else {
            add_persistent(red(QStringLiteral("Device ID %1 failed to save config.").arg(id)));
            failed_saves_.push_back(id);
        }
    }

    for (int id : devices_found_) {
        const bool standby = co_await set_mode_checked(id, STANDBY, timing.standby_tries, token);
        if (!self || token.cancelled())
            co_return false;
        if (!standby)
            add_persistent(red(QStringLiteral("Device ID %1 not in standby mode.").arg(id)));
        else
            set_status(QStringLiteral("Device ID %1 in standby mode.").arg(id));
    }

    if (!failed_records_.empty())
        add_persistent(red(QStringLiteral("Device IDs whose configuration did not all go in: %1.")
                               .arg(id_list(failed_records_))));
    // The green line speaks of saving only: a board listed above for its records may still have
    // saved, which is why the closing line points to the red ones.
    if (!failed_saves_.empty()) {
        add_persistent(red(QStringLiteral("Device IDs that failed to save: %1.").arg(id_list(failed_saves_))));
    } else {
        add_persistent(GREEN + QStringLiteral("All devices saved successfully.") + END);
        add_persistent(QStringLiteral("Check for any errors highlighted in red."));
    }
    // True even with failures listed: every stage was run, so run_upload does not put boards back
    // a second time.
    co_return true;
}
