/*
 * Turns packets from linked products into CSV rows and hands them to a background writer, with at
 * most one current file per logger. log_packet offers a packet to the registered loggers; one
 * whose filters accept it opens its file on the first packet, skips an immediate repeat and
 * appends a row. Rows need both the shared recording flag and the logger's own enable switch. A
 * file being closed moves to a shared list, where it is joined later so the caller need not wait.
 * Writer failures come back by a queued call or when that list is reaped, and stop recording for
 * all loggers. Settings go to and from a JSON list.
 */
#include "HC_Core/datalogger.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/linked_product.h"
#include "HC_Core/loadsave.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <iostream>

using Json = loadsave::Json;

// These words are also what the settings file holds in "products", so changing one makes saved
// selections be looked up as product names instead.
const QString DataLogging::MODE_ALL = QStringLiteral("All");
const QString DataLogging::MODE_ALL_ARMS = QStringLiteral("All Arms");
const char *const DataLogging::CSV_HEADER =
    "Time(h:m:s),Product_Name,Device_ID,Packet_Name,Packet_ID,Data[0],Data[1],Data[2],Data[3],Data[4],Data[5],"
    "Data[6],Data[7],Data[8],Data[9],Data[10],Data[11],Data[12],Data[13],Data[14],Data[15]";

// Wall-clock time from a replaceable function. It stamps rows, names files and measures how long a
// recording has waited for its first row.
std::function<DataLogging::SystemClock::time_point()> DataLogging::clock = [] { return SystemClock::now(); };
// Read when a file is opened, as is max_unwritten_bytes, so a change applies to the next file and
// not to the one being written.
std::chrono::milliseconds DataLogging::write_interval = DataLogging::WRITE_INTERVAL;
std::size_t DataLogging::max_unwritten_bytes = DataLogging::MAX_UNWRITTEN_BYTES;
std::chrono::milliseconds DataLogging::nothing_to_log_after = DataLogging::NOTHING_TO_LOG_AFTER;

// A file whose logger let go of it; its writer finishes in the background.
struct ClosingFile {
    std::unique_ptr<DataLogFile> file;
    // Not owned. It stays valid because a logger's destructor waits for the files in the list
    // before the logger goes.
    DataLogging *owner;
    // The owner's number for this file, which lets report_failure recognise a failure it has
    // already handled.
    quint64 serial;
};

namespace {

#ifdef _WIN32
constexpr const char *LINE_END = "\r\n";
#else
constexpr const char *LINE_END = "\n";
#endif

const auto &log()
{
    static const auto logger = getLogger("HC_Core.datalogger");
    return logger;
}

// The visible loggers, and every logger alive (removed ones too, so products leave them all).
std::vector<DataLogging *> &registry()
{
    // The order here is the order in which loggers are saved.
    static std::vector<DataLogging *> loggers;
    return loggers;
}
std::vector<DataLogging *> &alive()
{
    static std::vector<DataLogging *> loggers;
    return loggers;
}
// Loggers made by create(). Never destroyed at exit: their writers are joined at shutdown.
std::vector<std::unique_ptr<DataLogging>> &owned()
{
    static auto *loggers = new std::vector<std::unique_ptr<DataLogging>>;
    return *loggers;
}
std::vector<ClosingFile> &closing_files()
{
    static auto *files = new std::vector<ClosingFile>;
    return *files;
}
// Saved maps that gave no logger: written back as they were, so a setting this version could
// not read is never lost.
std::vector<Json> &kept_maps()
{
    static std::vector<Json> maps;
    return maps;
}

// The recording switch shared by the loggers. Turning it off leaves each logger's enable_logger as
// it was.
bool g_logging_now = false;
// Set while saved loggers are restored: restoring an enabled one goes through toggle_datalogger,
// which saves, and that would overwrite the settings file with a half-loaded list.
bool g_loading = false;

std::tm local_tm(std::time_t t)
{
    // Both calls fill the caller's struct rather than a shared static one, but they take their
    // arguments in opposite order.
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

void append_number(std::string &out, double value, std::chars_format format)
{
    // std::to_chars ignores the locale, so the decimal point cannot become a comma and split the
    // CSV field. It writes no terminator; r.ptr marks the end.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format);
    out.append(buf, r.ptr);
}

// Shortest text that reads back as the same float; a whole value keeps its ".0" so it still
// reads as a float.
void append_float(std::string &out, float value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, size_t(r.ptr - buf));
    out.append(text);
    // A point or an exponent already marks a float, and the "n" catches "nan" and "inf". So 1
    // becomes "1.0", while "0.5", "1e+20" and "inf" stay as they are.
    if (text.find_first_of(".en") == std::string_view::npos)
        out.append(".0");
}

void append_int(std::string &out, long long value)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// "All Arms": the arms of the first and second line. "All": those, the light and the tilt camera,
// that is every product but the master arms.
std::vector<LinkedProduct *> products_of(bool all)
{
    std::vector<LinkedProduct *> found;
    for (LinkedProduct *p : LinkedProduct::instances()) {
        const auto kind = p->kind();
        if (all ? kind != LinkedProduct::Kind::MasterArm : kind == LinkedProduct::Kind::Arm)
            found.push_back(p);
    }
    return found;
}

// A few words for the data-logging button.
QString failure_badge(const DataLogFile::Failure &failure)
{
    switch (failure.error) {
    case ENOENT:
    case ENOTDIR:
        // A missing path points to the folder only while the file is being created; in a later
        // write the same error falls through to "Cannot write".
        if (failure.kind == DataLogFile::FailureKind::Create)
            return QStringLiteral("No folder");
        break;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("Disk full");
    default:
        break;
    }
    return QStringLiteral("Cannot write");
}

LinkedProduct *get_product_with_name(const QString &name)
{
    for (LinkedProduct *p : LinkedProduct::instances())
        if (p->product_name() == name)
            return p;
    return nullptr;
}

std::optional<int> packet_id_from_json(const Json &value)
{
    // Accepts the two forms settings() writes: a PacketID enum member, or a plain integer for an
    // id without a name. Nothing returned makes load_settings reject the whole map.
    if (const auto member = loadsave::as_enum_member(value)) {
        if (member->enum_name == "PacketID")
            return int(member->value);
        return std::nullopt;
    }
    if (value.is_number_integer())
        return value.get<int>();
    return std::nullopt;
}

} // namespace

// Without wait this collects only files whose writer has ended; with wait it takes the files of
// all loggers and blocks until each is closed. A failure is reported here too, because the queued
// report may not have run yet; report_failure drops whichever comes second.
void DataLogging::reap_closing_files(bool wait)
{
    auto &files = closing_files();
    // Take the list first: a report may start another close.
    std::vector<ClosingFile> done;
    for (auto it = files.begin(); it != files.end();) {
        if (wait || it->file->ended()) {
            done.push_back(std::move(*it));
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    for (ClosingFile &c : done) {
        c.file->finish();
        if (const auto failure = c.file->failure())
            c.owner->report_failure(c.serial, *failure);
    }
}

DataLogging::DataLogging() : context_(std::make_unique<QObject>())
{
    registry().push_back(this);
    alive().push_back(this);
}

DataLogging::~DataLogging()
{
    // Every writer that could post to this logger is joined before its context goes.
    close_file();
    // Done after the files are closed: a failure reported during that close still walks the
    // registry, and this logger is intact until then.
    std::erase(registry(), this);
    std::erase(alive(), this);
}

const std::vector<DataLogging *> &DataLogging::instances() { return registry(); }

// The returned pointer is borrowed. Growing the list moves the owning pointers, not the loggers,
// so earlier results stay valid until the logger is dropped from the list.
DataLogging *DataLogging::create()
{
    owned().push_back(std::make_unique<DataLogging>());
    return owned().back().get();
}

void DataLogging::delete_all()
{
    // Moved to a local first, so code reached from a logger's destructor finds an empty list and
    // not a vector in the middle of being cleared.
    auto loggers = std::move(owned());
    owned().clear();
    loggers.clear();
}

bool DataLogging::logging_now() { return g_logging_now; }

void DataLogging::set_logging_now(bool on)
{
    // Worked out before the flag changes, so a second "on" during a recording neither clears
    // errors nor restarts the row count.
    const bool starting = on && !g_logging_now;
    g_logging_now = on;
    if (starting) {
        // A new recording: what failed before is tried again, and told again when it fails.
        for (DataLogging *l : registry()) {
            l->last_error.clear();
            l->failure_badge_.clear();
            l->start_recording_clock();
        }
    }
    // The file is flushed but stays open, so the next recording continues in it unless the logger
    // is switched off or fails in between.
    if (!on) {
        // What the last moments of the recording gathered goes to the disk now.
        for (DataLogging *l : registry()) {
            l->write_now();
            l->recording_since_.reset();
        }
    }
}

void DataLogging::start_recording_clock()
{
    recording_since_ = clock();
    // Counts rows of this recording, whereas the file's byte count covers the whole file, which
    // may span several recordings.
    rows_recorded_ = 0;
}

void DataLogging::clear_failures()
{
    for (DataLogging *l : registry()) {
        l->last_error.clear();
        l->failure_badge_.clear();
    }
}

// In the two "all" modes the station's current products count, not the stored list. A missing
// product is named before a missing packet. An empty packet list counts as none switched on,
// unless all packets are logged.
std::optional<QString> DataLogging::nothing_selected() const
{
    const bool some_product = mode == MODE_ALL || mode == MODE_ALL_ARMS
                                  ? !products_of(mode == MODE_ALL).empty()
                                  : !products.empty();
    if (!some_product)
        return QStringLiteral("no product is chosen");
    if (!log_all_packets &&
        std::none_of(packet_ids.begin(), packet_ids.end(), [](const auto &entry) { return entry.second; }))
        return QStringLiteral("no packet is switched on");
    return std::nullopt;
}

std::uint64_t DataLogging::bytes_on_disk() const { return file_ ? file_->bytes_written() : 0; }

// The order of the checks is their priority. Failure comes before Off because a file that cannot
// be created also switches the logger off, and the error would otherwise be hidden behind "Off".
DataLogging::Status DataLogging::status() const
{
    const QString logging = QStringLiteral("Logging");
    if (!last_error.isEmpty())
        return {State::Failed, failure_badge_.isEmpty() ? QStringLiteral("Cannot write") : failure_badge_,
                QStringLiteral("Not logging: ") + last_error};
    if (!enable_logger)
        return {State::Off, QString(), QStringLiteral("Off")};
    // Enabled is not recording: the button names what a press does, the card says what to do.
    if (!g_logging_now)
        return {State::Ready, QStringLiteral("Record"),
                QStringLiteral("On, not recording: press Record on the main screen to start")};
    if (const auto why = nothing_selected())
        return {State::NothingToLog, QStringLiteral("Nothing to log"), QStringLiteral("Nothing to log: ") + *why};
    const auto path = file_path();
    // A path implies that file_ is set. Rows may be accepted but still wait for the writer, so
    // Writing also needs more than the header on the disk; until then the state stays Starting.
    if (path && rows_recorded_ > 0 && file_->bytes_written() > header_bytes_)
        return {State::Writing, logging,
                QStringLiteral("Logging into %1 (%2 rows)")
                    .arg(QString::fromStdString(path->string()))
                    .arg(rows_recorded_)};
    // Skipped repeats do not count as rows, and the first accepted row ends this state.
    if (rows_recorded_ == 0 && recording_since_ && clock() - *recording_since_ >= nothing_to_log_after)
        return {State::NothingToLog, QStringLiteral("Nothing to log"),
                QStringLiteral("Nothing to log: no packet of the chosen products has arrived")};
    return {State::Starting, QStringLiteral("Starting"), QStringLiteral("Starting: waiting for the first rows")};
}

// A lower State value wins, so the declaration order of the enum is the ranking and reordering it
// changes what is shown. Equal states keep the earlier logger, and a default Status is the answer
// when there are no loggers.
DataLogging::Status DataLogging::overall_status()
{
    Status worst;
    for (const DataLogging *l : registry()) {
        const Status s = l->status();
        if (s.state < worst.state)
            worst = s;
    }
    return worst;
}

bool DataLogging::any_enabled()
{
    return std::any_of(registry().begin(), registry().end(), [](const DataLogging *l) { return l->enable_logger; });
}

hc::CallbackRegistry<QString> &DataLogging::failure_callbacks()
{
    static hc::CallbackRegistry<QString> callbacks;
    return callbacks;
}

// Adds the saved loggers to those already registered. A map that fails is kept as raw JSON and its
// logger destroyed, which also takes it out of the registry.
void DataLogging::load_settings_from_json_file()
{
    kept_maps().clear();
    const std::optional<Json> saved = loadsave::get_settings_object(SETTINGS_FILE);
    g_loading = true;
    if (saved && saved->is_array()) {
        for (const Json &map : *saved) {
            DataLogging *logger = create();
            if (logger->load_settings(map))
                continue;
            log()->warn("A saved data logger could not be loaded and stays in {} as it is: {}", SETTINGS_FILE,
                           map.dump());
            kept_maps().push_back(map);
            std::erase_if(owned(), [logger](const auto &l) { return l.get() == logger; });
        }
    } else if (saved) {
        log()->warn("{} holds no list of data loggers; the default logger is used", SETTINGS_FILE);
    }
    g_loading = false;
    // Covers a missing file, a file that is not a list, an empty list and a list in which no map
    // could be loaded.
    if (registry().empty())
        create()->load_default_values();
}

void DataLogging::save_all_dataloggers_to_json_file()
{
    if (g_loading)
        return;
    // Kept maps go after the live loggers, so the order can change: an unreadable A followed by a
    // good B is saved as B, A.
    Json list = Json::array();
    for (const DataLogging *l : registry())
        list.push_back(l->settings());
    for (const Json &map : kept_maps())
        list.push_back(map);
    loadsave::save_settings_or_report(list, SETTINGS_FILE, QStringLiteral("The data logger settings"));
}

void DataLogging::log_packet(LinkedProduct *product, int device_id, int packet_id, const PacketValue &data)
{
    if (!g_logging_now || !product)
        return;
    auto &loggers = registry();
    // Goes by index because handling a packet can open a file, report an older failure and run
    // callbacks; if one adds a logger, iterators would be invalidated but the index is not.
    for (size_t i = 0; i < loggers.size(); ++i) {
        DataLogging *l = loggers[i];
        if (l->enable_logger && l->wants(packet_id) && l->lists(product))
            l->packet_callback_with_product(device_id, packet_id, data, product);
    }
}

// Must run before the product is destroyed, since loggers hold plain pointers. It walks alive()
// because a removed logger still holds its list.
void DataLogging::forget_product(LinkedProduct *product)
{
    for (DataLogging *l : alive())
        std::erase(l->products, product);
}

void DataLogging::load_default_values()
{
    products.clear();
    const auto arms = products_of(false);
    if (!arms.empty())
        products.push_back(arms.front());
    // Listed but switched off, ready to be picked; log_all_packets below means these flags have no
    // effect yet.
    for (PacketID id : {PacketID::KM_END_POS, PacketID::POSITION, PacketID::VELOCITY, PacketID::CURRENT, PacketID::MODE})
        add_packet_id(int(id), false);
    file_name = QString::fromLatin1(DEFAULT_FILE_NAME);
    folder_path.clear();
    log_all_packets = true;
}

// Checks the whole map before changing anything, so a rejected map leaves the logger as it was.
// All seven keys must be present with the right types.
bool DataLogging::load_settings(const Json &map)
{
    if (!map.is_object())
        return false;
    for (const char *key : {"state", "file_name", "folder_path", "products", "packet_ids", "log_all_packets", "log_frequency"})
        if (!map.contains(key))
            return false;
    const Json &names = map["products"];
    const Json &ids = map["packet_ids"];
    if (!map["state"].is_boolean() || !map["file_name"].is_string() || !map["folder_path"].is_string() ||
        !names.is_array() || !ids.is_array() || !map["log_all_packets"].is_boolean() ||
        !map["log_frequency"].is_number_integer())
        return false;
    // The first name alone decides the selection below; later names are neither checked nor used.
    if (!names.empty() && !names.front().is_string())
        return false;
    std::vector<std::pair<int, bool>> saved_ids;
    for (const Json &entry : ids) {
        // Stays empty when the entry is neither a tuple nor an array, and the size check then
        // rejects the map.
        Json::array_t pair;
        if (const auto tuple = loadsave::as_tuple(entry))
            pair = *tuple;
        else if (entry.is_array())
            pair = entry.get<Json::array_t>();
        if (pair.size() != 2 || !pair[1].is_boolean())
            return false;
        const auto id = packet_id_from_json(pair[0]);
        if (!id)
            return false;
        saved_ids.emplace_back(*id, pair[1].get<bool>());
    }

    products.clear();
    if (names.empty()) {
        mode.clear();
    } else {
        const QString first = QString::fromStdString(names.front().get<std::string>());
        LinkedProduct *named = nullptr;
        // An empty list selects no product and no mode. A known name selects that product. An
        // unknown name falls back to all products with a warning, sharing the branch for "All".
        if (first == MODE_ALL_ARMS) {
            mode = MODE_ALL_ARMS;
            products = products_of(false);
        } else if (first != MODE_ALL && (named = get_product_with_name(first))) {
            mode.clear();
            products.push_back(named);
        } else {
            if (first != MODE_ALL)
                log()->warn("Data logger product \"{}\" not found, logging all products", first.toStdString());
            mode = MODE_ALL;
            products = products_of(true);
        }
    }
    // The first entry for an id wins, because add_packet_id ignores one already listed: (5, true)
    // then (5, false) leaves 5 switched on.
    for (const auto &[id, enabled] : saved_ids)
        add_packet_id(id, enabled);
    file_name = QString::fromStdString(map["file_name"].get<std::string>());
    const QString folder = QString::fromStdString(map["folder_path"].get<std::string>());
    if (folder.isEmpty())
        folder_path.clear();
    else
        set_folder_path(folder);
    // Goes through the toggle so a logger saved as on stays off when it has no folder or file
    // name. Both must therefore be set before this step.
    if (map["state"].get<bool>() && !enable_logger)
        toggle_datalogger();
    log_all_packets = map["log_all_packets"].get<bool>();
    log_frequency = map["log_frequency"].get<int>();
    return true;
}

Json DataLogging::settings() const
{
    Json names = Json::array();
    // Writes the mode word instead of the current products, so the choice still means the whole
    // group when loaded at another station or after products were added.
    if (mode == MODE_ALL || mode == MODE_ALL_ARMS) {
        names.push_back(mode.toStdString());
    } else {
        for (const LinkedProduct *p : products)
            names.push_back(p->product_name().toStdString());
    }
    Json ids = Json::array();
    for (const auto &[id, enabled] : packet_ids) {
        const bool named = enum_name(PacketID(id)).has_value();
        ids.push_back(loadsave::make_tuple(
            {named ? loadsave::make_enum_member("PacketID", std::int64_t(id)) : Json(id), Json(enabled)}));
    }
    Json map = Json::object();
    map["state"] = enable_logger;
    map["file_name"] = file_name.toStdString();
    map["folder_path"] = folder_path.toStdString();
    map["products"] = std::move(names);
    map["packet_ids"] = std::move(ids);
    map["log_all_packets"] = log_all_packets;
    map["log_frequency"] = log_frequency;
    return map;
}

// Returns the reason when switching on is refused, otherwise nothing. Settings are saved in either
// case.
std::optional<QString> DataLogging::toggle_datalogger()
{
    std::optional<QString> refusal;
    if (enable_logger) {
        enable_logger = false;
        close_file_in_background();
    } else if (folder_path.isEmpty()) {
        refusal = QStringLiteral("No folder chosen");
    } else if (file_name.isEmpty()) {
        refusal = QStringLiteral("No filename chosen");
    } else {
        enable_logger = true;
        last_error.clear();
        failure_badge_.clear();
        // Switched on in the middle of a recording, the logger starts its wait for rows now, not
        // from when the others began.
        if (g_logging_now)
            start_recording_clock();
    }
    save_all_dataloggers_to_json_file();
    return refusal;
}

// Unlike the toggle this does not save, so the settings file keeps the earlier state until the
// next save.
void DataLogging::force_stop_datalogger()
{
    enable_logger = false;
    close_file_in_background();
}

void DataLogging::set_folder_path(const QString &path)
{
    // log_file_path joins folder and name without a separator, so the slash has to be here:
    // "/data" becomes "/data/". An empty path would become "/", which is why load_settings clears
    // it separately.
    folder_path = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

void DataLogging::add_product(LinkedProduct *product)
{
    if (product && std::find(products.begin(), products.end(), product) == products.end())
        products.push_back(product);
}

void DataLogging::remove_product(LinkedProduct *product) { std::erase(products, product); }

void DataLogging::remove_all_products() { products.clear(); }

bool DataLogging::lists(const LinkedProduct *product) const
{
    // "All" and "All Arms" mean every such product of the station, also one added after the
    // choice (a removed product has left the station's list).
    if (product && (mode == MODE_ALL || mode == MODE_ALL_ARMS)) {
        const auto kind = product->kind();
        const auto &station = LinkedProduct::instances();
        if ((mode == MODE_ALL ? kind != LinkedProduct::Kind::MasterArm : kind == LinkedProduct::Kind::Arm) &&
            std::find(station.begin(), station.end(), product) != station.end())
            return true;
    }
    // Also reached in the "all" modes, so a product listed by hand counts even if its kind is
    // outside the mode.
    return std::find(products.begin(), products.end(), product) != products.end();
}

void DataLogging::add_packet_id(int packet_id, bool enabled)
{
    // An id already listed keeps its flag; use enable_packet_id or disable_packet_id to change it.
    // Those two ignore an id that is not listed.
    for (const auto &entry : packet_ids)
        if (entry.first == packet_id)
            return;
    packet_ids.emplace_back(packet_id, enabled);
}

void DataLogging::remove_packet_id(int packet_id)
{
    std::erase_if(packet_ids, [packet_id](const auto &e) { return e.first == packet_id; });
}

void DataLogging::enable_packet_id(int packet_id)
{
    for (auto &entry : packet_ids)
        if (entry.first == packet_id)
            entry.second = true;
}

void DataLogging::disable_packet_id(int packet_id)
{
    for (auto &entry : packet_ids)
        if (entry.first == packet_id)
            entry.second = false;
}

// log_all_packets overrides the flags, so even an id switched off is logged. Otherwise an unlisted
// id is not wanted.
bool DataLogging::wants(int packet_id) const
{
    if (log_all_packets)
        return true;
    for (const auto &entry : packet_ids)
        if (entry.first == packet_id)
            return entry.second;
    return false;
}

void DataLogging::packet_callback_with_product(int device_id, int packet_id, const PacketValue &data,
                                               LinkedProduct *product)
{
    if (!enable_logger || !g_logging_now)
        return;
    try {
        const SystemClock::time_point now = clock();
        // Comes before the repeat check because opening a file clears last_, so the first packet
        // always gets a row in a new file.
        if (!file_)
            open_file(now);
        // Compares with the last written packet only, not the last one per device: A, A, B, A
        // gives the rows A, B, A.
        if (last_ && last_->device_id == device_id && last_->packet_id == packet_id && last_->data == data)
            return;
        const QString name = product ? product->product_name() : QString();
        // A refused row means the writer has failed; its failure is on its way to this logger.
        if (!file_->append(csv_row(now, name, device_id, packet_id, data)))
            return;
        ++rows_recorded_;
        // Set after the row is accepted, so a refused packet is not taken for a written one when
        // it comes again.
        last_ = LastPacket{device_id, packet_id, data};
    } catch (const std::exception &e) {
        std::cout << "Data logger error: " << e.what() << std::endl;
        log()->error("Data logger error: {}", e.what());
        // The logger stays enabled, so the next packet tries a new file. This also works when
        // opening itself threw and there is no file.
        close_file_in_background();
    }
}

void DataLogging::open_file(SystemClock::time_point now)
{
    // Collects writers that have ended since the last file, so the closing list does not grow with
    // each new one.
    reap_closing_files(false);
    const std::filesystem::path path = log_file_path(folder_path, file_name, now);
    // Copied into the handler because file_serial_ may have moved on by the time a failure
    // arrives.
    const quint64 serial = ++file_serial_;
    QObject *context = context_.get();
    std::string header = std::string(CSV_HEADER) + LINE_END;
    // Must be read before the header is moved into the writer; status() uses it to tell a file
    // with rows from one with just a header.
    header_bytes_ = header.size();
    file_ = std::make_unique<DataLogFile>(
        path, std::move(header), write_interval, max_unwritten_bytes,
        [this, context, serial](const DataLogFile::Failure &failure) {
            // On the writer's thread: the logger handles it on its own.
            QMetaObject::invokeMethod(context, [this, serial, failure] { report_failure(serial, failure); },
                                      Qt::QueuedConnection);
        });
    last_.reset();
}

// Runs at most once per file, though both the queued call and the reaping can bring the same
// failure.
void DataLogging::report_failure(quint64 serial, const DataLogFile::Failure &failure)
{
    if (std::find(reported_.begin(), reported_.end(), serial) != reported_.end())
        return;
    reported_.push_back(serial);
    const QString text = QString::fromStdString(failure.message);
    if (failure.kind == DataLogFile::FailureKind::Create) {
        std::cout << failure.message << std::endl;
        log()->error("{}", failure.message);
    } else {
        log()->error("Error writing to file {}", failure.message);
    }
    last_error = text;
    failure_badge_ = failure_badge(failure);
    // A late failure of an older file must not close the current one: if file 3 fails while 4 is
    // open, 4 stays open. The error is still shown and recording still stops.
    if (file_ && file_serial_ == serial) {
        close_file_in_background();
        // A file that cannot be made at all: the logger is switched off, as the panel shows.
        if (failure.kind == DataLogFile::FailureKind::Create)
            enable_logger = false;
    }
    // Stops recording for all loggers, not just this one. Going off does not clear last_error, and
    // the callbacks run last so they see the final state.
    set_logging_now(false);
    failure_callbacks().dispatch(text);
}

void DataLogging::close_file_in_background()
{
    last_.reset();
    if (!file_)
        return;
    // close() returns at once, while destroying the file would wait for its writer. Moving it to
    // the closing list keeps this call short and leaves file_ empty for a new file.
    file_->close();
    closing_files().push_back(ClosingFile{std::move(file_), this, file_serial_});
}

void DataLogging::close_file()
{
    close_file_in_background();
    reap_closing_files(true);
}

void DataLogging::remove_self()
{
    // The logger leaves the visible list but is not destroyed, so its closing file's owner pointer
    // and a queued failure report remain valid.
    std::erase(registry(), this);
    close_file_in_background();
}

std::optional<std::filesystem::path> DataLogging::file_path() const
{
    // Empty without a file, and also while the writer has not created it yet.
    return file_ ? file_->path() : std::nullopt;
}

void DataLogging::write_now()
{
    if (file_)
        file_->write_soon();
}

// The stamp goes before the last extension: "run.csv" becomes "run_", the stamp and ".csv". A name
// without a dot gets ".csv", and so does ".run", since a dot in first place does not start an
// extension. Two files within the same second get the same name here; DataLogFile then adds a
// suffix.
std::filesystem::path DataLogging::log_file_path(const QString &folder, const QString &name, SystemClock::time_point time)
{
    const std::tm tm = local_tm(SystemClock::to_time_t(time));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QStringLiteral(".csv");
    const QString path = folder + stem + QLatin1Char('_') + QLatin1String(stamp) + extension;
#ifdef _WIN32
    // A narrow string would be read in the system code page on Windows and spoil non-ASCII names,
    // so the path is built from wide characters.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

std::string DataLogging::csv_row(SystemClock::time_point time, const QString &product_name, int device_id,
                                 int packet_id, const PacketValue &data)
{
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
    // floor instead of a cast keeps the microseconds between 0 and 999999 even before the epoch:
    // -1.5 s gives -2 and 500000, not -1 and -500000.
    const auto whole = floor<seconds>(since_epoch);
    const auto micro = (since_epoch - whole).count();
    const std::tm tm = local_tm(std::time_t(whole.count()));

    std::string row;
    row.reserve(96 + data.size() * 12);
    append_int(row, tm.tm_hour);
    row += ':';
    append_int(row, tm.tm_min);
    row += ':';
    // Exact microseconds over one division, so 5.123456 stays 5.123456.
    append_number(row, double(tm.tm_sec * 1000000LL + micro) / 1e6, std::chars_format::fixed);
    // A whole second prints as "5", so ".0" is added; 5.25 already has its point. Hours, minutes
    // and seconds are not padded, as in 9:5:5.25.
    if (micro == 0)
        row += ".0";
    row += ',';
    row += csv_text_field(product_name.toStdString());
    row += ',';
    append_int(row, device_id);
    row += ',';
    // An id outside 0 to 65535 is not looked up and gets "UNKNOWN". The number itself follows in
    // the next field, so it can still be identified.
    const auto name = packet_id >= 0 && packet_id <= 0xffff ? enum_name(PacketID(packet_id)) : std::nullopt;
    row += csv_text_field(name ? *name : std::string_view("UNKNOWN"));
    row += ',';
    append_int(row, packet_id);
    // The comma goes before each value, so the row length follows the data: three values give
    // eight fields, and a packet without data ends after its id.
    const auto append_fields = [&row](const auto &values, auto append_one) {
        for (const auto v : values) {
            row += ',';
            append_one(row, v);
        }
    };
    // Widening to long long makes bytes come out as numbers, not as characters.
    const auto as_int = [](std::string &out, long long v) { append_int(out, v); };
    switch (data.kind()) {
    case PacketValue::Kind::None:
        break;
    case PacketValue::Kind::Int:
        append_fields(std::array{data.as_int()}, as_int);
        break;
    case PacketValue::Kind::Float:
        append_fields(std::array{data.as_float()}, append_float);
        break;
    case PacketValue::Kind::IntList:
        append_fields(data.as_ints(), as_int);
        break;
    case PacketValue::Kind::FloatList:
        append_fields(data.as_floats(), append_float);
        break;
    case PacketValue::Kind::Bytes:
        append_fields(data.as_bytes(), as_int);
        break;
    }
    row += LINE_END;
    return row;
}

// The apostrophe is added before the check for quoting, so it ends up inside the quotes: =a,b
// becomes "'=a,b". Inner quotes are doubled, so say "x" becomes "say ""x""". Text that needs
// neither is returned as it is.
std::string DataLogging::csv_text_field(std::string_view text)
{
    std::string field;
    // A leading =, +, -, @, tab or carriage return makes a spreadsheet evaluate the cell.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        field += '\'';
    field.append(text);
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
