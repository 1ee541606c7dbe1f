#pragma once
// Data loggers: chosen packets of chosen products recorded into CSV files while the operator's
// record switch (`logging_now`) is on. Several loggers may exist, each with its own products,
// packet selection, folder and file name; the setup panel works on the first.
//
// Products feed the loggers from their tap (the permanent callback for any device and any packet
// of their connection) through one entry point:
//
//     static void DataLogging::log_packet(LinkedProduct *product, int device_id, int packet_id,
//                                         const PacketValue &data);
//
// The tap may call it for every packet; it returns at once while DataLogging::logging_now() is
// false. Loggers find products by LinkedProduct::product_name(); "All Arms" takes the products of
// kind Arm, "All" every product but the master arms (the arms, the light and the tilt camera). Everything here runs on the GUI thread: a row is formatted and handed to the logger's
// file writer, whose own thread writes, flushes and syncs the file every 0.5 s, so the disk never
// holds up the event loop.
//
// Nothing accepted is dropped: closing a file, stopping a recording and shutting down write the
// remaining rows first. A file that cannot be created or written stops the recording
// (`logging_now` off), keeps the error in `last_error`, logs it and tells `failure_callbacks()`.
//
// What a logger does is told by status(): the screen says "Logging" only while rows reach its
// file, and otherwise why not (no folder, cannot write, disk full, nothing to log).
#include "HC_Core/async_tools.h"
#include "HC_Core/datalog_file.h"
#include "HC_Core/enums/packet_value.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LinkedProduct;
class QObject;

class DataLogging {
public:
    using SystemClock = std::chrono::system_clock;

    // Carried in the settings; the logger does not time anything by it.
    static constexpr int MAX_FREQUENCY = 5;
    static constexpr const char *SETTINGS_FILE = "datalogger_settings.json";
    static constexpr const char *DEFAULT_FILE_NAME = "DazozidEduzazeLog";
    static const QString MODE_ALL;      // "All"
    static const QString MODE_ALL_ARMS; // "All Arms"
    static const char *const CSV_HEADER;

    // How often a logger's writer writes, flushes and syncs.
    static constexpr std::chrono::milliseconds WRITE_INTERVAL{500};
    // Rows waiting for the disk beyond this stop the recording: a disk that does not keep up
    // must not fill the memory.
    static constexpr std::size_t MAX_UNWRITTEN_BYTES = std::size_t(64) << 20;
    // A recording that has written no row this long after it started has nothing to log.
    static constexpr std::chrono::milliseconds NOTHING_TO_LOG_AFTER{3000};

    // What a logger is doing, from the worst to the best.
    enum class State {
        Failed,       // its file could not be created or written; last_error says why
        NothingToLog, // recording, but nothing it is set to log reaches it
        Starting,     // recording, its first rows are not on the disk yet
        Writing,      // recording, and rows reach its file
        Ready,        // enabled, the record switch is off
        Off,          // not enabled
    };
    struct Status {
        State state = State::Off;
        // A few words for the data-logging button: "Logging" only while writing, "Record" while
        // ready (what a press does), else why nothing is written.
        QString badge;
        // One line for the setup panel.
        QString detail;
    };

    // Appends the logger to instances() with the default settings.
    DataLogging();
    // Writes the remaining rows and closes the file (waits for the disk).
    ~DataLogging();
    DataLogging(const DataLogging &) = delete;
    DataLogging &operator=(const DataLogging &) = delete;

    // Every logger, in creation order (a removed one has left).
    static const std::vector<DataLogging *> &instances();
    // A logger kept by the class for the rest of the run.
    static DataLogging *create();
    // Deletes every logger create() made (tests and the end of the program).
    static void delete_all();

    // The station-wide record switch. Switching it off has every writer write what it holds.
    static bool logging_now();
    static void set_logging_now(bool on);
    // Some logger is enabled (the record button is offered only then).
    static bool any_enabled();
    // The worst status of the loggers that are enabled or failed (Off when there is none): what
    // the data-logging button shows.
    static Status overall_status();
    // Failures are kept until a new recording or enable; this lets them go (the operator saw them).
    static void clear_failures();

    // Told (on the GUI thread) of every failure that stopped a recording, with its text.
    static hc::CallbackRegistry<QString> &failure_callbacks();

    // Start-up, after the products: one logger per saved map; a broken map is kept in the file
    // but gives no logger; no logger at all gives the default one.
    static void load_settings_from_json_file();
    static void save_all_dataloggers_to_json_file();

    // The products' tap (see above).
    static void log_packet(LinkedProduct *product, int device_id, int packet_id, const PacketValue &data);

    // A product that goes away leaves every logger.
    static void forget_product(LinkedProduct *product);

    // The first arm as product, five common packets (not enabled), the default file name and
    // log-all on.
    void load_default_values();
    // Loads one saved map; false (logger unchanged only in part) when a key is missing or wrong.
    bool load_settings(const nlohmann::ordered_json &map);
    nlohmann::ordered_json settings() const;

    // An enabled logger is disabled and its file closed; a disabled one is enabled when folder
    // and file name are set. The settings are saved in every case. Gives the refusal text.
    std::optional<QString> toggle_datalogger();
    // Disables and closes the file without saving the settings.
    void force_stop_datalogger();

    void set_folder_path(const QString &path);

    void add_product(LinkedProduct *product);
    void remove_product(LinkedProduct *product);
    void remove_all_products();
    bool lists(const LinkedProduct *product) const;

    void add_packet_id(int packet_id, bool enabled = true);
    void remove_packet_id(int packet_id);
    void enable_packet_id(int packet_id);
    void disable_packet_id(int packet_id);
    // Logged by this logger: every packet in log-all mode, else the enabled ones.
    bool wants(int packet_id) const;

    // Records one packet (only while enabled and recording).
    void packet_callback_with_product(int device_id, int packet_id, const PacketValue &data, LinkedProduct *product);

    // Writes the remaining rows and closes the file; waits until they are on the disk (also
    // for files of any logger still closing). Used at shutdown.
    void close_file();
    // Leaves instances() and closes the file.
    void remove_self();
    // Waits until every file that is closing (of any logger, removed ones too) is on the disk.
    static void wait_for_closing_files() { reap_closing_files(true); }

    Status status() const;
    // Rows handed to the file since the recording started.
    std::uint64_t rows_recorded() const { return rows_recorded_; }
    // Bytes of the current file on the disk (header included); 0 without a file.
    std::uint64_t bytes_on_disk() const;

    // The file being written, once its writer has created it.
    std::optional<std::filesystem::path> file_path() const;
    bool file_open() const { return file_ != nullptr; }
    // Hands the rows to the disk now instead of at the next interval.
    void write_now();

    bool enable_logger = false;
    QString folder_path; // ends with "/" when set
    QString file_name;
    QString mode = MODE_ALL; // "All", "All Arms", or empty for an explicit product list
    std::vector<LinkedProduct *> products;
    std::vector<std::pair<int, bool>> packet_ids; // packet id, enabled; in insertion order
    bool log_all_packets = false;
    int log_frequency = MAX_FREQUENCY;
    // Why the last recording stopped; empty while nothing failed.
    QString last_error;

    // --- Formats (public for the panel and the tests) ---

    // folder + name with "_YYYYmmdd_HHMMSS" before the extension (".csv" when the name has no
    // dot after its first character).
    static std::filesystem::path log_file_path(const QString &folder, const QString &name, SystemClock::time_point time);
    // One CSV line, line ending included.
    static std::string csv_row(SystemClock::time_point time, const QString &product_name, int device_id, int packet_id,
                               const PacketValue &data);
    // A text field as CSV needs it: quoted when it holds a comma, quote or line break, and
    // prefixed with ' when a spreadsheet would take it for a formula.
    static std::string csv_text_field(std::string_view text);

    // Local time source for names and rows (tests fix it).
    static std::function<SystemClock::time_point()> clock;
    // Writer interval (tests and the benchmark shorten it).
    static std::chrono::milliseconds write_interval;
    static std::size_t max_unwritten_bytes;
    static std::chrono::milliseconds nothing_to_log_after;

private:
    void report_failure(quint64 serial, const DataLogFile::Failure &failure);
    void open_file(SystemClock::time_point now);
    // Hands the file to the closing list: its writer finishes in the background.
    void close_file_in_background();
    // Finishes the closing files that are done (all of them when `wait`) and reports their
    // failures.
    static void reap_closing_files(bool wait);

    // Why this logger logs nothing however long it records, or nothing when it could.
    std::optional<QString> nothing_selected() const;
    void start_recording_clock();

    std::unique_ptr<DataLogFile> file_;
    quint64 file_serial_ = 0;
    std::size_t header_bytes_ = 0;
    // When the current recording started (record switch on, or enabled while it was on).
    std::optional<SystemClock::time_point> recording_since_;
    std::uint64_t rows_recorded_ = 0;
    // A few words on the last failure, for the button.
    QString failure_badge_;
    // Failures already reported (a writer's failure may arrive both queued and on closing).
    std::vector<quint64> reported_;
    struct LastPacket {
        int device_id;
        int packet_id;
        PacketValue data;
    };
    std::optional<LastPacket> last_;
    // Failures from the writer's thread come back through this object's queue.
    std::unique_ptr<QObject> context_;
};
