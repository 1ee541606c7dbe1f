/*
 * Keeps a register of assigned MAC addresses in an .xlsx workbook: it reads the rows, finds the
 * first unused pair of last two bytes and appends new rows. Opening or reloading parses the file
 * into `entries_` and the supported boards, and the set of used pairs is built from those entries
 * plus `pending_`, the ones not yet saved. A register must have been read before a free pair can
 * be asked for. The usual order is to check the pair against the file, write the entry to memory,
 * then save, which reads the file afresh and adds the pending rows after its last entry.
 */
#include "hudpanels/factory_modules/mac_address_registry.h"

#include "HC_Core/loadsave.h"
#include "filedialog/filedialog.h"
#include "hc_logging.h"
#include "xlsx/openpylx_extras.h"
#include "xlsx/xlsx_reader.h"
#include "xlsx/xlsx_sheet_patch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>

#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory_modules.otp_setup");
    return logger;
}

// A register that cannot be used; the text says why (the reader's words, or the field's).
class RegisterProblem : public std::runtime_error {
public:
    // The text is stored as UTF-8, which is why the handlers turn what() back with fromUtf8().
    explicit RegisterProblem(const QString &why) : std::runtime_error(why.toStdString()) {}
};

// Date styles of the workbook's built-in number formats: a date, and a time of day.
constexpr int DATE_FORMAT = 14;
constexpr int TIME_FORMAT = 21;

// Text of a cell for error messages, whatever its kind; an empty cell reads "None".
QString shown(const xlsx::Cell &cell)
{
    switch (cell.type) {
    case xlsx::CellType::Text:
    case xlsx::CellType::Error:
        return cell.text;
    case xlsx::CellType::DateTime:
        return cell.date_time.toString(Qt::ISODate);
    case xlsx::CellType::Boolean:
        return cell.number != 0.0 ? QStringLiteral("True") : QStringLiteral("False");
    case xlsx::CellType::Number:
        // Seventeen digits tell any two doubles apart, at the price of 0.1 showing as
        // 0.10000000000000001.
        return QString::number(cell.number, 'g', 17);
    case xlsx::CellType::Empty:
        break;
    }
    return QStringLiteral("None");
}

// Logs and throws the same line, such as "mac_address, 12 is not in a string format". It does not
// return, so the checks in read_register() can use the cell right after calling it.
[[noreturn]] void wrong_kind(const char *label, const xlsx::Cell &cell, const char *kind)
{
    const QString line = QStringLiteral("%1, %2 is not in a %3 format").arg(QLatin1String(label), shown(cell), QLatin1String(kind));
    log()->warn("{}", line.toStdString());
    throw RegisterProblem(line);
}

// The shape of a register: the two sheets in order and the six headers (of `first`, the first
// sheet when the caller read it already).
std::optional<QString> shape_problem(const xlsx::Workbook &book, const xlsx::Sheet *first = nullptr)
{
    // Compared as ordered lists: an extra sheet, a missing one or the two swapped all count as a
    // wrong shape.
    if (book.sheet_names() != MacAddressRegistryManager::SHEET_NAMES)
        return QStringLiteral("the sheets must be exactly \"%1\" (found \"%2\")")
            .arg(MacAddressRegistryManager::SHEET_NAMES.join(QStringLiteral("\", \"")), book.sheet_names().join(QStringLiteral("\", \"")));
    // Holds the sheet when the caller gave none; `first` then points into it, so it has to live as
    // long as the loop below.
    std::optional<xlsx::Sheet> own;
    if (!first) {
        own = book.sheet(MacAddressRegistryManager::SHEET_NAMES[0]);
        first = &*own;
    }
    // Cells are numbered from 1, hence c + 1. Row 1 is not looked at, so its content is free.
    for (int c = 0; c < MacAddressRegistryManager::HEADERS.size(); ++c) {
        const xlsx::Cell &cell = first->cell(2, c + 1);
        if (cell.type != xlsx::CellType::Text || cell.text != MacAddressRegistryManager::HEADERS[c])
            return QStringLiteral("row 2 must hold the headers \"%1\"").arg(MacAddressRegistryManager::HEADERS.join(QStringLiteral("\", \"")));
    }
    return std::nullopt;
}

// Filled apart from the manager's members and taken over whole, so a bad row halfway down leaves
// no partly read register behind.
struct RegisterRead {
    std::vector<MacAddressEntry> entries;
    QStringList boards;
};

// The shape checked, then the entries from row 3 to the first incomplete row and the supported
// boards. RegisterProblem for a wrong shape, a wrong cell kind, a malformed text or a bad board
// value; xlsx::Error for a file that cannot be read.
RegisterRead read_register(const xlsx::Workbook &book)
{
    RegisterRead out;
    // The names are checked before a sheet is asked for by name. As they differ here,
    // shape_problem() is sure to return a text and can be dereferenced.
    if (book.sheet_names() != MacAddressRegistryManager::SHEET_NAMES)
        throw RegisterProblem(*shape_problem(book));
    const xlsx::Sheet sheet = book.sheet(MacAddressRegistryManager::SHEET_NAMES[0]);
    // The sheet already read is passed on, so that checking the headers does not load it a second
    // time.
    if (const auto problem = shape_problem(book, &sheet))
        throw RegisterProblem(*problem);
    // The loop ends at the first row with any of its six cells empty: if row 5 lacks its model,
    // rows 3 and 4 are the entries and nothing below is read. The entries are therefore
    // contiguous, and their number gives the row where the next one goes.
    for (int row = MacAddressRegistryManager::FIRST_ENTRY_ROW;; ++row) {
        std::array<const xlsx::Cell *, 6> cells{};
        bool complete = true;
        for (int c = 0; c < 6; ++c) {
            cells[size_t(c)] = &sheet.cell(row, c + 1);
            complete = complete && cells[size_t(c)]->has_value();
        }
        if (!complete)
            break;
        const auto &[date, time, mac, model, rev, stamp] = cells;
        if (date->type != xlsx::CellType::DateTime)
            wrong_kind("date field", *date, "date");
        if (!time->is_time_of_day())
            wrong_kind("time", *time, "time");
        if (mac->type != xlsx::CellType::Text)
            wrong_kind("mac_address", *mac, "string");
        if (model->type != xlsx::CellType::Text)
            wrong_kind("model", *model, "string");
        if (rev->type != xlsx::CellType::Text)
            wrong_kind("electrical_rev", *rev, "string");
        // Workbook numbers are doubles. The limit lies just under 2^53, about 9.007e15, up to
        // which a double holds each whole number exactly, so the cast to qint64 loses nothing. NaN
        // fails the comparison with floor() and infinity fails the limit.
        if (stamp->type != xlsx::CellType::Number || stamp->number != std::floor(stamp->number) ||
            std::abs(stamp->number) > 9.0e15)
            wrong_kind("timestamp", *stamp, "int");
        MacAddressEntry entry;
        entry.date = date->date_time.date();
        entry.time = time->time_of_day();
        entry.model = model->text;
        entry.timestamp = qint64(stamp->number);
        // The parsers report a malformed text as std::invalid_argument; turned into
        // RegisterProblem here, it reaches the callers like any other fault in the register's
        // content.
        try {
            entry.mac_address = MacAddressEntry::parse_mac(mac->text);
            entry.electrical_rev = MacAddressEntry::parse_electrical_rev(rev->text);
        } catch (const std::invalid_argument &e) {
            const QString line = QStringLiteral("Could not, create mac address entry, could be malformed mac address ") +
                                 QString::fromUtf8(e.what());
            log()->warn("{}", line.toStdString());
            throw RegisterProblem(line);
        }
        out.entries.push_back(std::move(entry));
    }
    const xlsx::Sheet boards = book.sheet(MacAddressRegistryManager::SHEET_NAMES[1]);
    // Row 1 is skipped and the list ends at the first empty cell of column 1, so a gap hides the
    // boards below it.
    for (int row = 2;; ++row) {
        const xlsx::Cell &cell = boards.cell(row, 1);
        if (!cell.has_value())
            break;
        if (cell.type != xlsx::CellType::Text) {
            const QString line = QStringLiteral("Unexpected Board value ") + shown(cell);
            log()->warn("{}", line.toStdString());
            throw RegisterProblem(line);
        }
        out.boards << cell.text;
    }
    return out;
}

// Compares the four fixed bytes. An address with other leading bytes may stand in the register,
// but it must not use up a pair of last bytes, as the two addresses differ anyway.
bool has_prefix(const MacAddressEntry &entry)
{
    for (size_t i = 0; i < 4; ++i)
        if (entry.mac_address[i] != MacAddressRegistryManager::ZVL_MAC_ADDRESS[i])
            return false;
    return true;
}

} // namespace

// ---- MacAddressEntry ----

QString MacAddressEntry::mac_text() const
{
    // Each byte becomes two upper case hex digits, padded on the left: 10 gives "0A" and 255 gives
    // "FF".
    QStringList parts;
    for (const auto b : mac_address)
        parts << QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return parts.join(QLatin1Char('-'));
}

QString MacAddressEntry::electrical_rev_text() const
{
    return QStringLiteral("%1.%2.%3").arg(electrical_rev[0]).arg(electrical_rev[1]).arg(electrical_rev[2]);
}

std::array<std::uint8_t, 6> MacAddressEntry::parse_mac(const QString &text)
{
    // Empty parts are kept by the split, so two dashes in a row count as a part and are refused
    // below rather than skipped.
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 6)
        throw std::invalid_argument(QStringLiteral("'%1' does not have six parts").arg(text).toStdString());
    std::array<std::uint8_t, 6> out{};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        // Blanks around a part are dropped and a single digit is enough: " A" is 10. "100" parses
        // as 256 and is refused by the range check, before the cast to a byte could turn it into
        // 0.
        const uint value = parts[i].trimmed().toUInt(&ok, 16);
        if (!ok || parts[i].trimmed().isEmpty() || value > 255)
            throw std::invalid_argument(QStringLiteral("'%1': part %2 is not a byte in hex").arg(text).arg(i + 1).toStdString());
        out[size_t(i)] = std::uint8_t(value);
    }
    return out;
}

std::array<int, 3> MacAddressEntry::parse_electrical_rev(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw std::invalid_argument(QStringLiteral("electrical revision '%1' does not have three parts").arg(text).toStdString());
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int value = parts[i].trimmed().toInt(&ok, 16);
        if (!ok || value < 0)
            throw std::invalid_argument(QStringLiteral("electrical revision '%1': part %2 is not a number").arg(text).arg(i + 1).toStdString());
        out[size_t(i)] = value;
    }
    return out;
}

// ---- MacAddressRegistryManager ----

const QStringList MacAddressRegistryManager::SHEET_NAMES{QStringLiteral("MAC ADDRESSES"), QStringLiteral("Supported Boards")};
// The order is the column order, 1 to 6. read_register() unpacks the cells and save_file() writes
// them in this order, so a change here has to be made in both.
const QStringList MacAddressRegistryManager::HEADERS{QStringLiteral("Date"),  QStringLiteral("Time"),
                                                     QStringLiteral("MAC Address"), QStringLiteral("Model"),
                                                     QStringLiteral("Electrical Rev"), QStringLiteral("Timestamp")};

// Takes up the register remembered from an earlier run. A setting that is missing, is no string or
// names no existing file leaves the manager without a path. A file that is there but unreadable as
// a register keeps its path, so a later reload() can try it again.
MacAddressRegistryManager::MacAddressRegistryManager(QObject *parent) : QObject(parent)
{
    try {
        const auto saved = loadsave::get_settings_object(SETTINGS_FILE);
        if (saved && saved->is_string()) {
            const QString path = QString::fromStdString(saved->get<std::string>());
            if (QFileInfo(path).isFile()) {
                set_file_path(path);
                reload();
            }
        }
    } catch (const std::exception &e) {
        log()->warn("The MAC register named in {} could not be opened: {}", SETTINGS_FILE, e.what());
    }
}

MacAddressRegistryManager::~MacAddressRegistryManager() = default;

// Signals a real change only, so setting the same path again is silent; an empty optional means
// that no register is chosen.
void MacAddressRegistryManager::set_file_path(std::optional<QString> path)
{
    if (file_path_ == path)
        return;
    file_path_ = std::move(path);
    emit file_path_changed();
}

void MacAddressRegistryManager::set_file_message(const QString &message)
{
    if (file_message_ == message)
        return;
    file_message_ = message;
    emit file_message_changed();
}

QCoro::Task<> MacAddressRegistryManager::open_mac_registry_file()
{
    // The manager may be destroyed while the dialog is open. The guard lives in the coroutine's
    // own frame, so it can still be tested after the wait, before any member is touched.
    QPointer<MacAddressRegistryManager> self(this);
    filedialog::FileArgs args;
    args.title = QStringLiteral("Select File");
    args.dialog_id = QStringLiteral("mac_address_registry");
    args.extensions = {{QStringLiteral("Excel File"), {QStringLiteral("xlsx")}}};
    args.context = this;
    const std::optional<QString> chosen = co_await filedialog::get_file_via_dialog(args);
    if (!self)
        co_return;
    if (chosen)
        on_file_select(*chosen);
    else
        on_file_cancel();
}

// A file that cannot be opened as a workbook clears the path. One that opens but is no proper
// register returns false as well, yet stays chosen under the "FILE ERROR" message.
bool MacAddressRegistryManager::on_file_select(const QString &path)
{
    try {
        if (!open_file(path)) {
            set_file_path(std::nullopt);
            set_file_message(QStringLiteral("FILE ERROR"));
            return false;
        }
    } catch (const std::runtime_error &e) {
        last_error_ = QString::fromUtf8(e.what());
        set_file_path(std::nullopt);
        set_file_message(QStringLiteral("PERMISSION ERROR"));
        return false;
    }
    // Set and remembered before the content is read, so that reload() can read the same file again
    // once its content has been put right.
    set_file_path(path);
    try {
        // Failing to remember the path costs no more than the reopening at the next start, so it
        // is logged and the selection goes on.
        loadsave::save_settings(path.toStdString(), SETTINGS_FILE);
    } catch (const std::exception &e) {
        log()->warn("The register's path could not be kept in {}: {}", SETTINGS_FILE, e.what());
    }
    if (!read_workbook()) {
        set_file_message(QStringLiteral("FILE ERROR"));
        return false;
    }
    set_file_message(QFileInfo(path).fileName());
    return true;
}

// Cancelling does not return to the register open before: its path, workbook and entries are
// dropped.
void MacAddressRegistryManager::on_file_cancel()
{
    set_file_path(std::nullopt);
    set_file_message(QStringLiteral("OPEN FILE"));
    close();
}

// Fails in two ways the callers must tell apart: it throws for a file that exists but may not be
// read, and returns false, with the reason in `last_error_`, for one that is no workbook. The old
// workbook is let go first, so neither failure leaves it in use.
bool MacAddressRegistryManager::open_file(const QString &path)
{
    workbook_.reset();
    ready_ = false;
    const QFileInfo info(path);
    // Existence is tested too because a missing file is not readable either, and would otherwise
    // be reported as a matter of permission.
    if (info.exists() && !info.isReadable())
        throw std::runtime_error("PERMISSION ERROR: " + path.toStdString());
    try {
        workbook_ = std::make_unique<xlsx::Workbook>(xlsx::Workbook::open(path));
        return true;
    } catch (const xlsx::Error &e) {
        last_error_ = QString::fromUtf8(e.what());
        if (e.reason().contains(QStringLiteral("zip")))
            log()->info("Bad Zip File: {}", path.toStdString());
        else
            log()->info("Not a workbook: {}", last_error_.toStdString());
    }
    return false;
}

// Unsaved entries in `pending_` are kept, and their pairs go back into the set. With
// `pairs_built_` false, get_next_free_mac_address() throws until a register has been read again.
void MacAddressRegistryManager::close()
{
    workbook_.reset();
    entries_.clear();
    supported_boards_list.clear();
    ready_ = false;
    pairs_built_ = false;
    next_free_row = FIRST_ENTRY_ROW;
    rebuild_pairs();
    emit registry_changed();
}

// Tests the shape alone, not the rows, and looks at the workbook as it was opened, not at the file
// as it is now. A sheet that cannot be read counts as a wrong shape.
bool MacAddressRegistryManager::check_workbook() const
{
    if (!workbook_)
        return false;
    try {
        return !shape_problem(*workbook_);
    } catch (const xlsx::Error &) {
        return false;
    }
}

// The common end of each failed read: the old entries go, as they may no longer match the file,
// while the pending ones stay. It returns false so that callers can return its result directly.
bool MacAddressRegistryManager::fail_read(const QString &why)
{
    last_error_ = why;
    entries_.clear();
    supported_boards_list.clear();
    ready_ = false;
    pairs_built_ = false;
    rebuild_pairs();
    emit registry_changed();
    return false;
}

void MacAddressRegistryManager::rebuild_pairs()
{
    // Built from nothing each time, so a pair whose row has gone from the file becomes free again.
    // Pending entries count like saved ones, which keeps a pair from being given out twice before
    // the save.
    mac_address_list.clear();
    for (const auto *list : {&entries_, &pending_})
        for (const auto &e : *list)
            if (has_prefix(e))
                mac_address_list.insert({e.mac_e(), e.mac_f()});
}

// Needs a workbook from open_file(); calling it without one is a programming error and throws,
// whereas bad content returns false.
bool MacAddressRegistryManager::read_workbook()
{
    if (!workbook_)
        throw std::logic_error("Workbook not opened");
    RegisterRead read;
    try {
        read = read_register(*workbook_);
    } catch (const RegisterProblem &e) {
        return fail_read(QString::fromUtf8(e.what()));
    } catch (const xlsx::Error &e) {
        return fail_read(QString::fromUtf8(e.what()));
    }
    entries_ = std::move(read.entries);
    supported_boards_list = std::move(read.boards);
    // Pending entries are counted as if already written: ten rows read and two pending give
    // FIRST_ENTRY_ROW + 12.
    next_free_row = FIRST_ENTRY_ROW + int(entries_.size() + pending_.size());
    rebuild_pairs();
    pairs_built_ = true;
    ready_ = true;
    emit registry_changed();
    return true;
}

// Opens the file again rather than reading the held workbook, so rows written by others since then
// are seen. A file that may not be read ends in fail_read() like any other failure, so nothing is
// thrown for it.
bool MacAddressRegistryManager::reload()
{
    if (!file_path_)
        return false;
    try {
        if (!open_file(*file_path_))
            return fail_read(last_error_);
    } catch (const std::runtime_error &e) {
        return fail_read(QString::fromUtf8(e.what()));
    }
    return read_workbook();
}

// Searches upwards with the last byte running fastest: with 0,0 and 0,1 used the answer is 0,2,
// and after 0,254 comes 1,0. A last byte of 255 is not given out, which leaves 16 x 255 = 4080
// pairs. Gaps are filled first. The pair is not reserved: until write_mac_address_entry() is
// called, a second call returns the same one.
std::pair<int, int> MacAddressRegistryManager::get_next_free_mac_address() const
{
    if (!pairs_built_)
        throw std::logic_error("mac_address_list not created");
    for (int e = 0; e <= 15; ++e)
        for (int f = 0; f <= 254; ++f)
            if (!is_used(e, f))
                return {e, f};
    throw std::logic_error("Out of mac addresses");
}

// Builds the entry without recording it. The timestamp is in seconds since the epoch, and the date
// and time are that moment in the station's local time.
MacAddressEntry MacAddressRegistryManager::create_mac_address_entry(int mac_e, int mac_f, const QString &model,
                                                                    std::array<int, 3> rev, qint64 timestamp) const
{
    MacAddressEntry entry;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(timestamp, Qt::LocalTime);
    entry.date = local.date();
    entry.time = local.time();
    for (size_t i = 0; i < 4; ++i)
        entry.mac_address[i] = ZVL_MAC_ADDRESS[i];
    // The cast keeps the low eight bits, so 256 would become 0; the caller must pass values from 0
    // to 255.
    entry.mac_address[4] = std::uint8_t(mac_e);
    entry.mac_address[5] = std::uint8_t(mac_f);
    entry.model = model;
    entry.electrical_rev = rev;
    entry.timestamp = timestamp;
    return entry;
}

// Changes memory and not the file; save_file() has to follow. Until a save succeeds the entry
// stays pending, also across a reload.
void MacAddressRegistryManager::write_mac_address_entry(const MacAddressEntry &entry)
{
    // The register as held now, with the entry: its pair is used from here on, saved or not.
    pending_.push_back(entry);
    next_free_row = FIRST_ENTRY_ROW + int(entries_.size() + pending_.size());
    rebuild_pairs();
    emit registry_changed();
}

bool MacAddressRegistryManager::writable(const QString &path, QString &why) const
{
    QFile file(path);
    // Opened for reading as well because a plain write-only open would empty the register; this
    // way the test leaves its content alone.
    if (!file.open(QIODevice::ReadWrite)) {
        why = file.errorString();
        return false;
    }
    file.close();
    // The save writes a copy beside the file and renames it over: the folder must take a file.
    QTemporaryFile probe(QFileInfo(path).absolutePath() + QStringLiteral("/.mac_register_probe_XXXXXX"));
    // The probe file is removed again when `probe` goes out of scope.
    if (!probe.open()) {
        why = probe.errorString();
        return false;
    }
    return true;
}

// An empty result means go ahead; otherwise the text says why not. It has to run before
// write_mac_address_entry() for the same pair, which would then count as used.
std::optional<QString> MacAddressRegistryManager::check_before_programming(int mac_e, int mac_f)
{
    if (!file_path_)
        return QStringLiteral("No MAC register is open.");
    // The reload comes before the test of the pair, so that an address another station has saved
    // in the meantime is found.
    if (!reload())
        return QStringLiteral("The MAC register could not be read again: ") + last_error_;
    if (is_used(mac_e, mac_f))
        return QStringLiteral("MAC %1-%2 is already in the register.").arg(mac_e).arg(mac_f);
    QString why;
    // Asked beforehand because a register that cannot take the row would leave a programmed
    // address unrecorded.
    if (!writable(*file_path_, why))
        return QStringLiteral("The MAC register cannot be written: ") + why;
    return std::nullopt;
}

bool MacAddressRegistryManager::save_file()
{
    if (!file_path_)
        return false;
    // Nothing to add counts as success, and the file is not touched.
    if (pending_.empty())
        return true;
    const QString path = *file_path_;
    try {
        // A fresh read: rows added since we read the file stay, and ours go after them.
        const xlsx::Workbook fresh = xlsx::Workbook::open(path);
        // A file that no longer reads as a register throws here, before anything is written, and
        // the pending entries are kept.
        const RegisterRead now = read_register(fresh);
        const QString sheet_part = fresh.sheet_part(SHEET_NAMES[0]);
        if (sheet_part.isEmpty() || fresh.styles_part().isEmpty())
            throw RegisterProblem(QStringLiteral("the register has no worksheet or no styles part"));
        QByteArray sheet_xml, styles_xml;
        {
            // The two parts are taken as raw XML and patched, so what the reader does not model in
            // them is carried along and not lost in a rebuild.
            const xlsx::Package package(path, xlsx::Limits{});
            sheet_xml = package.read_part(sheet_part);
            styles_xml = package.read_part(fresh.styles_part());
        }
        // Makes sure that the workbook has a cell style for each of the two formats. The indexes
        // come back in the order asked: 0 is the date's, 1 the time's.
        const auto styles = xlsx::ensure_number_format_styles(styles_xml, {DATE_FORMAT, TIME_FORMAT}, path, fresh.styles_part());
        // Counted from the fresh read and not from `entries_`: if the file has grown to ten
        // entries, with the first in row 3, the pending ones go to rows 13 and 14.
        int row = FIRST_ENTRY_ROW + int(now.entries.size());
        for (const auto &e : pending_) {
            // A double is logged but still written: the address is already in use on a board, and
            // leaving out the row would hide that from the register.
            if (has_prefix(e) && std::any_of(now.entries.begin(), now.entries.end(), [&](const MacAddressEntry &o) {
                    return o.mac_address == e.mac_address;
                }))
                log()->error("MAC {} is in the register twice now: another station wrote it after this one programmed it",
                             e.mac_text().toStdString());
            // The date is a whole day number, counted from the workbook's own epoch (1900 or
            // 1904), and the time a fraction of a day, so 06:00 is 0.25. Without their styles both
            // would show as plain numbers.
            const std::vector<xlsx::RowCell> cells{
                {1, false, xlsx::serial_from_date_time(QDateTime(e.date, QTime(0, 0)), fresh.date1904()), {}, styles.indexes[0]},
                {2, false, xlsx::serial_from_time(e.time), {}, styles.indexes[1]},
                {3, true, 0, e.mac_text(), 0},
                {4, true, 0, e.model, 0},
                {5, true, 0, e.electrical_rev_text(), 0},
                {6, false, double(e.timestamp), {}, 0},
            };
            // Each turn patches the result of the one before, so all pending rows end up in the
            // same XML.
            sheet_xml = xlsx::set_sheet_row(sheet_xml, row++, cells, path, sheet_part);
        }
        // Sheet and styles go out in one save because the new cells refer to styles by index, and
        // those must exist in the styles part beside them. The members are changed only after this
        // call, so a failure leaves them as they were.
        openpylx_extras::save_set_read_only(path, path, {{sheet_part, sheet_xml}, {fresh.styles_part(), styles.xml}});
        // The register is now what was read just before, with the saved rows after it.
        entries_ = now.entries;
        supported_boards_list = now.boards;
    } catch (const std::exception &e) {
        // The pending entries are left alone, so the save can simply be tried again; it will start
        // from another fresh read.
        last_error_ = QString::fromUtf8(e.what());
        log()->warn("The MAC register was not saved ({} entries stay pending): {}", pending_.size(), e.what());
        return false;
    }
    // The saved entries move over from the pending ones, so their pairs stay used; the clearing
    // keeps the next save from adding the same rows again.
    entries_.insert(entries_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    try {
        // Replaces the workbook held from before the save, which lacks the new rows. If opening
        // throws, the assignment does not happen and the older one stays.
        workbook_ = std::make_unique<xlsx::Workbook>(xlsx::Workbook::open(path));
    } catch (const xlsx::Error &e) {
        // Saved all the same; the next read of the register says what is wrong with it.
        log()->warn("The saved MAC register could not be opened again: {}", e.what());
    }
    next_free_row = FIRST_ENTRY_ROW + int(entries_.size());
    rebuild_pairs();
    // Set here as well because the fresh read above may have succeeded where an earlier one had
    // failed and cleared both flags.
    pairs_built_ = true;
    ready_ = true;
    emit registry_changed();
    return true;
}
