#pragma once
// The MAC address register: the workbook in which production records every MAC address handed to
// a board. The station opens it, checks its shape, reads its entries, offers the next free
// address pair and appends one row per programmed board.
//
// A duplicate MAC breaks a network, so the register never offers a pair twice:
// - entries written but not yet saved stay pending: their pairs count as used, and every save
//   tries them again until one succeeds;
// - a save re-reads the file first and appends the pending rows after whatever rows are there
//   then (another station's rows survive);
// - before a board is programmed, check_before_programming re-reads the file from disk and
//   refuses a pair that is used there or a file that cannot be written.
//
// Saving copies the package with the first sheet and the styles patched and every other member
// byte for byte, marked read-only recommended, written beside the file and renamed over it.
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>

#include <QCoro/QCoroTask>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace xlsx {
class Workbook;
}

// One register row.
struct MacAddressEntry {
    QDate date;                          // the local date of the timestamp (at 00:00:00)
    QTime time;                          // its local time of day
    std::array<std::uint8_t, 6> mac_address{};
    QString model;
    std::array<int, 3> electrical_rev{};
    qint64 timestamp = 0;                // whole seconds since 1970 (UTC)

    int mac_e() const { return mac_address[4]; }
    int mac_f() const { return mac_address[5]; }
    // "02-5A-56-4C-00-1F"
    QString mac_text() const;
    // "1.2.0"
    QString electrical_rev_text() const;

    // Exactly six "-"-separated hex bytes; std::invalid_argument naming what is wrong otherwise.
    static std::array<std::uint8_t, 6> parse_mac(const QString &text);
    // Three "."-separated parts, read as hex numbers; std::invalid_argument otherwise.
    static std::array<int, 3> parse_electrical_rev(const QString &text);
};

class MacAddressRegistryManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString file_path READ file_path NOTIFY file_path_changed)
    Q_PROPERTY(QString file_message READ file_message NOTIFY file_message_changed)
public:
    static constexpr char SETTINGS_FILE[] = "firmware_setup_settings.json";
    static const QStringList SHEET_NAMES;   // "MAC ADDRESSES", "Supported Boards"
    static const QStringList HEADERS;       // row 2 of the first sheet, A to F
    static constexpr int FIRST_ENTRY_ROW = 3;
    // The maker's address block: the first four bytes of every MAC it hands out. A setting; its
    // default is this project's own locally administered block.
    static inline std::array<std::uint8_t, 4> ZVL_MAC_ADDRESS{0x02, 0x5A, 0x56, 0x4C};

    // Opens the register the settings file names, when that file exists.
    explicit MacAddressRegistryManager(QObject *parent = nullptr);
    ~MacAddressRegistryManager() override;

    QString file_path() const { return file_path_.value_or(QString()); }
    bool has_path() const { return file_path_.has_value(); }
    QString file_message() const { return file_message_; }

    // The file dialog; accept goes to on_file_select, cancel to on_file_cancel.
    QCoro::Task<> open_mac_registry_file();
    // Opens and reads the chosen register and remembers its path. False (no register, with
    // file_message and last_error saying why) when it cannot be used.
    bool on_file_select(const QString &path);
    void on_file_cancel();

    // Loads the workbook. A permission error is thrown (std::runtime_error "PERMISSION ERROR");
    // a file that is not a workbook logs "Bad Zip File: " and leaves no workbook (false).
    bool open_file(const QString &path);
    void close();
    bool workbook_open() const { return bool(workbook_); }
    bool check_workbook() const;
    // std::logic_error "Workbook not opened" without a workbook; false (logged) for a bad register.
    bool read_workbook();
    // Opens, checks and reads `path` in one go: the register is usable only when all pass.
    bool reload();

    // std::logic_error "mac_address_list not created" / "Out of mac addresses".
    std::pair<int, int> get_next_free_mac_address() const;
    MacAddressEntry create_mac_address_entry(int mac_e, int mac_f, const QString &model, std::array<int, 3> rev,
                                             qint64 timestamp) const;
    // Appends the entry (pending until saved) and reads the register again.
    void write_mac_address_entry(const MacAddressEntry &entry);
    // Saves the pending entries; false (they stay pending) when the file cannot be written.
    bool save_file();

    // Re-reads the file from disk just before a board is programmed: the refusal text when the
    // pair is used there (or pending) or the file cannot be written; nothing when all is well.
    std::optional<QString> check_before_programming(int mac_e, int mac_f);

    // Whether the register (read entries and pending ones) holds the pair.
    bool is_used(int mac_e, int mac_f) const { return mac_address_list.count({mac_e, mac_f}) > 0; }
    bool is_supported(const QString &model) const { return supported_boards_list.contains(model); }
    bool registry_ready() const { return ready_; }
    const std::vector<MacAddressEntry> &entries() const { return entries_; }
    const std::vector<MacAddressEntry> &pending() const { return pending_; }
    const QString &last_error() const { return last_error_; }

    std::set<std::pair<int, int>> mac_address_list;
    QStringList supported_boards_list;
    int next_free_row = FIRST_ENTRY_ROW;

signals:
    void file_path_changed();
    void file_message_changed();
    void registry_changed();

private:
    void set_file_path(std::optional<QString> path);
    void set_file_message(const QString &message);
    bool fail_read(const QString &why);
    void rebuild_pairs();
    bool writable(const QString &path, QString &why) const;

    std::unique_ptr<xlsx::Workbook> workbook_;
    std::optional<QString> file_path_;
    QString file_message_ = QStringLiteral("OPEN FILE");
    QString last_error_;
    std::vector<MacAddressEntry> entries_;
    std::vector<MacAddressEntry> pending_;
    bool ready_ = false;
    bool pairs_built_ = false;
};
