/*
 * Turns names into paths inside one per-user folder, and JSON values into text and back, so that a
 * failed read or an interrupted write does not cost the operator data. A named call first checks
 * the name, then finds or creates the folder, then touches the file. Reads pass through decode()
 * and writes through encode(), which share one check of the tagged shapes. Text that does not
 * decode is renamed aside before a replacement is written, and the event goes into a process-wide
 * list guarded by a mutex until a caller takes it. Errors about the folder or a read are logged
 * and give nothing, while failed writes and deletes throw.
 */
#include "HC_Core/loadsave.h"

#include "HC_Core/hc_logging.h"

#include <QStringDecoder>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <QSaveFile>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace loadsave {
namespace {

constexpr std::string_view TUPLE_TAG = "__tuple__";
constexpr std::string_view ENUM_TAG = "__enum__";
// Looked at only once "__enum__" has been found, so ordinary objects may use a key of this name
// freely.
constexpr std::string_view ENUM_VALUE_KEY = "value";
// Temporary files of a write in progress: "." + name + "." + random + PARTIAL_SUFFIX.
constexpr std::string_view PARTIAL_SUFFIX = ".partial";
constexpr std::string_view UNREADABLE_PREFIX = "unreadable_";
// Far beyond any settings file; guards the recursive walks against a pathological file.
constexpr int MAX_NESTING = 256;

// The logger is fetched at the first call and kept for the life of the process, which avoids
// depending on the order in which static objects of different source files are built.
const HC_Core::hc_logging::Logger &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("HC_Core.loadsave");
    return logger;
}

// Wraps an errno value in the same exception type that std::filesystem throws, so callers can
// catch one type for both kinds of failure. The number is passed in because later calls may change
// errno.
[[noreturn]] void throw_errno(const std::string &what, const fs::path &path, int err)
{
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// A name relative to the settings folder, made of plain parts only.
fs::path checked_relative_name(std::string_view name)
{
    // Throws on every call, so the checks below need no return after it.
    const auto refuse = [&](const char *why) {
        throw std::invalid_argument("settings file name \"" + std::string(name) + "\" refused: " + why);
    };
    if (name.empty())
        refuse("it is empty");
    fs::path rel;
    std::size_t start = 0;
    // Cuts the name at each slash. For "icmu/x.json" the first round finds the slash at 4 and
    // takes "icmu", then start becomes 5, no slash is left, and "x.json" is the last part.
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        // An empty part at position 0 means a leading slash. A trailing slash also lands here: for
        // "a/" start becomes 2, the length of the name, and substr() gives an empty view there
        // instead of throwing.
        if (part.empty())
            refuse(start == 0 ? "absolute paths are not allowed" : "empty folder part");
        if (part == "." || part == "..")
            refuse("\".\" and \"..\" are not allowed");
        // The length 3 is given explicitly because the set itself contains a NUL, at which a plain
        // C string would end.
        if (part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
            refuse("backslashes, colons and NUL are not allowed");
        // Appending an absolute path would replace what is already in `rel`. The checks above rule
        // that out, so the result stays relative.
        rel /= fs::path(std::string(part));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return rel;
}

// Must agree with the names write_atomically() builds, or unfinished writes would show up in
// listings. The name has to be longer than the suffix, so a file called just ".partial" does not
// count.
bool is_partial_name(std::string_view name)
{
    return name.size() > PARTIAL_SUFFIX.size() && name.front() == '.' && name.ends_with(PARTIAL_SUFFIX);
}

// Walks a value and refuses tag keys in any but the two known shapes.
void check_tags(const Json &value, int depth)
{
    // The outermost value has depth 0, so a value inside 256 nested arrays still passes and one
    // inside 257 is refused. A tuple uses two levels for its items: the tagged object and the
    // array in it.
    if (depth > MAX_NESTING)
        throw std::invalid_argument("value nested more than " + std::to_string(MAX_NESTING) + " levels deep");
    if (value.is_array()) {
        for (const auto &item : value)
            check_tags(item, depth + 1);
        return;
    }
    if (!value.is_object())
        return;
    // The tuple tag is tested first and must be the sole key, so an object carrying both tags is
    // refused here.
    const auto tuple = value.find(TUPLE_TAG);
    if (tuple != value.end()) {
        if (value.size() != 1 || !tuple->is_array())
            throw std::invalid_argument("malformed tuple tag: " + value.dump(-1, ' ', true));
        // The items may be tagged values themselves, so the walk goes on into them. An enumeration
        // member holds just a string and an integer and needs no further walk.
        check_tags(*tuple, depth + 1);
        return;
    }
    const auto enum_name = value.find(ENUM_TAG);
    if (enum_name != value.end()) {
        const auto member = value.find(ENUM_VALUE_KEY);
        if (value.size() != 2 || !enum_name->is_string() || enum_name->get_ref<const std::string &>().empty() ||
            member == value.end() || !member->is_number_integer())
            throw std::invalid_argument("malformed enumeration tag: " + value.dump(-1, ' ', true));
        return;
    }
    for (const auto &[key, item] : value.items())
        check_tags(item, depth + 1);
}

bool read_file(const fs::path &path, std::string &text, std::string &error)
{
    // Cleared so that the message below cannot come from an earlier, unrelated failure. If opening
    // fails without setting errno, the generic text is used.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = errno ? std::generic_category().message(errno) : "cannot open";
        return false;
    }
    std::ostringstream buffer;
    // Copying an empty file sets the fail bit of `buffer`, not of `in`. An empty file therefore
    // counts as read and gives empty text, which decode() then refuses as JSON.
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "read error";
        return false;
    }
    text = std::move(buffer).str();
    return true;
}

// Eight date digits, a hyphen and six time digits make 15 characters, well within the buffer. The
// form has no colon or slash, so it can stand in a file name.
std::string local_timestamp()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Hold this during any access to kept_aside_files(), since settings may be read and saved on
// several threads.
std::mutex &kept_aside_mutex()
{
    static std::mutex m;
    return m;
}

std::vector<KeptAsideFile> &kept_aside_files()
{
    static std::vector<KeptAsideFile> files;
    return files;
}

// Moves an unreadable settings file out of its owner's way so that the operator's data survives
// the defaults written next. Throws when it cannot be moved: then nothing may replace it.
void keep_aside(const fs::path &file, std::string_view settings_name, std::string_view caller, std::string_view why)
{
    const std::string stamp = local_timestamp();
    const std::string name = file.filename().string();
    fs::path aside;
    // The first try carries no number, the second adds "-2" to the time, and so on. A free name is
    // needed because a rename on POSIX silently replaces an existing file.
    for (int n = 1;; ++n) {
        aside = file.parent_path() /
                (std::string(UNREADABLE_PREFIX) + stamp + (n > 1 ? "-" + std::to_string(n) : "") + "_" + name);
        std::error_code ec;
        // symlink_status() looks at the link itself, so a dangling symbolic link also counts as a
        // name in use.
        if (!fs::exists(fs::symlink_status(aside, ec)))
            break;
    }
    std::error_code ec;
    // Both names lie in the same folder, so this is a plain rename and the content is not copied.
    fs::rename(file, aside, ec);
    if (ec) {
        log()->error("{}(): settings file {} cannot be read ({}) and cannot be moved aside ({}); it is left "
                     "in place and nothing is written over it", caller, file.string(), why, ec.message());
        throw fs::filesystem_error("cannot keep unreadable settings file aside", file, aside, ec);
    }
    log()->error("{}(): settings file {} cannot be read ({}); the file is kept as {} and defaults take its place",
                 caller, file.string(), why, aside.filename().string());
    // Recorded only after the move has succeeded, so entries name files that were really moved.
    // The lock is taken this late to keep file work and logging outside it.
    const std::lock_guard lock(kept_aside_mutex());
    kept_aside_files().push_back({std::string(settings_name), aside, std::string(why)});
}

// Why the file at `path` cannot be read back; nothing when it is missing or reads back fine.
std::optional<std::string> unreadable_reason(const fs::path &path)
{
    std::error_code ec;
    // If the existence check itself fails, the code goes on to read the file, so that the real
    // reason is reported instead of treating the file as missing.
    if (!fs::exists(path, ec) && !ec)
        return std::nullopt;
    std::string text, error;
    if (!read_file(path, text, error))
        return error;
    try {
        decode(text);
        return std::nullopt;
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
}

#ifndef _WIN32
// Ten characters out of 36 make a clash unlikely, but uniqueness rests on O_EXCL in
// write_atomically(). Each thread has its own engine, so no lock is needed.
std::string random_token()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string token(10, '0');
    for (char &c : token)
        c = digits[engine() % 36];
    return token;
}

// write() may take fewer bytes than offered. With 10000 bytes left and a result of 4096, the
// pointer moves on by 4096 and 5904 remain for the next round.
void write_all(int fd, std::string_view text, const fs::path &temp)
{
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal arrived before anything was written; the same bytes are offered again.
            if (errno == EINTR)
                continue;
            throw_errno("cannot write settings file", temp, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The rename changes the folder and not the file, so syncing the file alone does not make the new
// name durable.
void sync_folder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // the rename itself has happened; only its durability across power loss is weaker
    ::fsync(fd);
    ::close(fd);
}
#endif

// Replaces `target` by a file holding `text`: written to a temporary file beside it, flushed,
// synced and renamed over it. A crash at any moment leaves either the old or the new file.
// `private_file` makes the file 0600; otherwise a new file gets the usual permissions and an
// existing one keeps its own.
void write_atomically(const fs::path &target, std::string_view text, bool private_file)
{
#ifdef _WIN32
    QSaveFile file(QString::fromStdWString(target.wstring()));
    if (!file.open(QIODevice::WriteOnly))
        throw fs::filesystem_error("cannot open settings file: " + file.errorString().toStdString(), target,
                                   std::make_error_code(std::errc::io_error));
    // Until commit() succeeds the target is untouched; if either step fails, QSaveFile discards
    // its temporary file when it is destroyed.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        throw fs::filesystem_error("cannot write settings file: " + file.errorString().toStdString(), target,
                                   std::make_error_code(std::errc::io_error));
#else
    // A bare name such as "config.json" has no parent, yet the open calls need a folder. The
    // temporary file goes beside the target because rename() does not work across file systems.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string base = "." + target.filename().string() + ".";
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = folder / (base + random_token() + std::string(PARTIAL_SUFFIX));
        // O_EXCL makes the open fail on an existing name, so another writer's temporary file is
        // never reused. The mode is further reduced by the process umask: 0666 under 022 gives
        // 0644.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0666);
        // A name clash is retried with a new token up to attempt 16; attempt 17 throws. Other
        // errors, such as a missing parent folder, throw at once.
        if (fd < 0 && (errno != EEXIST || attempt > 16))
            throw_errno("cannot create settings file", target, errno);
    }
    try {
        struct stat existing {};
        // Permissions are set before the first byte is written, so private content is at no time
        // readable under a wider mode. fchmod() is not subject to the umask.
        if (private_file) {
            if (::fchmod(fd, 0600) != 0)
                throw_errno("cannot restrict settings file permissions", temp, errno);
        } else if (::stat(target.c_str(), &existing) == 0) {
            ::fchmod(fd, existing.st_mode & 07777);
        }
        write_all(fd, text, temp);
        // The data must reach the disk before the rename does; otherwise a power loss could leave
        // the new name pointing at incomplete content.
        if (::fsync(fd) != 0)
            throw_errno("cannot sync settings file", temp, errno);
        const int rc = ::close(fd);
        // Marked as closed before the result is checked, so the handler below cannot close the
        // same number twice, by then perhaps another thread's file.
        fd = -1;
        if (rc != 0)
            throw_errno("cannot close settings file", temp, errno);
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw_errno("cannot replace settings file", target, errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    sync_folder(folder);
#endif
}

// `why` is filled in whenever nothing is returned, and the public wrapper logs it.
std::optional<fs::path> locate_settings_directory(std::string &why)
{
#if defined(_WIN32)
    const char *variable = "LOCALAPPDATA";
    const char *folder_name = "DazozidEduzaze";
#elif defined(__linux__)
    const char *variable = "HOME";
    const char *folder_name = ".dazozideduzaze";
#else
    why = "there is no settings folder on this platform";
    return std::nullopt;
#endif
#if defined(_WIN32) || defined(__linux__)
    const char *base = std::getenv(variable);
    if (base == nullptr || *base == '\0') {
        why = std::string(variable) + " is not set";
        return std::nullopt;
    }
    const fs::path base_path(base);
    // A relative base would make the folder depend on the current working directory.
    if (!base_path.is_absolute()) {
        why = std::string(variable) + " is not an absolute path: " + base;
        return std::nullopt;
    }
    const fs::path dir = base_path / folder_name;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return dir;
    // Creates only the missing parents. The settings folder itself is made in a separate step so
    // that it can get its own permissions.
    fs::create_directories(base_path, ec);
#ifdef _WIN32
    fs::create_directory(dir, ec);
#else
    // Only its owner may look inside: some settings files hold credentials.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        ec = std::error_code(errno, std::generic_category());
#endif
    // The outcome is judged by whether the folder is there now. If another process created it in
    // the meantime, that counts as success; a plain file of that name does not.
    if (fs::is_directory(dir))
        return dir;
    why = "cannot create " + dir.string() + (ec ? ": " + ec.message() : std::string());
    return std::nullopt;
#endif
}

// An empty prefix matches every name, which is how the full listing is made. Sub-folders are
// listed too, but not their contents, and the order is whatever the file system gives.
std::vector<std::string> list_folder(std::string_view prefix)
{
    std::vector<std::string> names;
    const auto dir = get_settings_directory();
    if (!dir)
        return names;
    for (const auto &entry : fs::directory_iterator(*dir)) {
        std::string name = entry.path().filename().string();
        if (!is_partial_name(name) && std::string_view(name).starts_with(prefix))
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace

// The tag check comes first, so a value that would not decode later is refused now. dump() itself
// throws for strings that are not valid UTF-8.
std::string encode(const Json &value)
{
    check_tags(value, 0);
    return value.dump(4, ' ', true);
}

Json decode(std::string_view text)
{
    Json value = Json::parse(text);
    check_tags(value, 0);
    return value;
}

// The items are not inspected here; a malformed tag among them is found by encode().
Json make_tuple(Json::array_t items)
{
    Json tagged = Json::object();
    tagged[std::string(TUPLE_TAG)] = std::move(items);
    return tagged;
}

bool is_tuple(const Json &value)
{
    return value.is_object() && value.size() == 1 && value.contains(TUPLE_TAG) && value.at(std::string(TUPLE_TAG)).is_array();
}

std::optional<Json::array_t> as_tuple(const Json &value)
{
    if (!is_tuple(value))
        return std::nullopt;
    return value.at(std::string(TUPLE_TAG)).get<Json::array_t>();
}

Json make_enum_member(std::string_view enum_name, std::int64_t value)
{
    if (enum_name.empty())
        throw std::invalid_argument("make_enum_member(): the enumeration needs a name");
    Json tagged = Json::object();
    tagged[std::string(ENUM_TAG)] = std::string(enum_name);
    tagged[std::string(ENUM_VALUE_KEY)] = value;
    return tagged;
}

bool is_enum_member(const Json &value)
{
    return as_enum_member(value).has_value();
}

// Key order does not matter, but exactly the two keys must be there. Other shapes give nothing
// instead of throwing, so this can be used to probe any value.
std::optional<EnumMember> as_enum_member(const Json &value)
{
    if (!value.is_object() || value.size() != 2)
        return std::nullopt;
    const auto name = value.find(ENUM_TAG);
    const auto member = value.find(ENUM_VALUE_KEY);
    if (name == value.end() || member == value.end() || !name->is_string() || !member->is_number_integer())
        return std::nullopt;
    return EnumMember{name->get<std::string>(), member->get<std::int64_t>()};
}

std::optional<fs::path> get_settings_directory()
{
    std::string why;
    auto dir = locate_settings_directory(why);
    if (!dir) {
        std::cout << "get_settings_directory() failed" << std::endl;
        log()->error("get_settings_directory(): {}", why);
    }
    return dir;
}

std::optional<fs::path> get_settings_file_path(std::string_view name)
{
    // Checked before the folder is looked up, so a bad name throws even when there is no folder.
    const fs::path rel = checked_relative_name(name);
    const auto dir = get_settings_directory();
    if (!dir)
        return std::nullopt;
    return *dir / rel;
}

std::optional<Json> get_settings_object(std::string_view name)
{
    const auto path = get_settings_file_path(name);
    if (!path)
        return std::nullopt;
    std::error_code ec;
    if (!fs::exists(*path, ec)) {
        if (ec)
            log()->error("get_settings_object(): cannot look for {}: {}", path->string(), ec.message());
        return std::nullopt;
    }
    std::string text, error;
    // A file that cannot be read is left where it is; only text that was read and does not decode
    // is moved aside.
    if (!read_file(*path, text, error)) {
        log()->error("get_settings_object(): cannot read {}: {}", path->string(), error);
        return std::nullopt;
    }
    try {
        return decode(text);
    } catch (const std::exception &e) {
        try {
            keep_aside(*path, name, "get_settings_object", e.what());
        } catch (const std::exception &) {
            // Logged; the next save refuses to overwrite it.
        }
        return std::nullopt;
    }
}

void keep_settings_file_aside(std::string_view name, std::string_view caller, std::string_view why)
{
    const auto path = get_settings_file_path(name);
    std::error_code ec;
    if (path && fs::exists(*path, ec))
        keep_aside(*path, name, caller, why);
}

std::vector<KeptAsideFile> take_kept_aside_files()
{
    const std::lock_guard lock(kept_aside_mutex());
    // The old list is moved out while the lock is held, so an entry added by another thread is
    // either in this result or in the next one.
    return std::exchange(kept_aside_files(), {});
}

void describe_replacement(std::string_view name, std::string replacement)
{
    const std::lock_guard lock(kept_aside_mutex());
    auto &files = kept_aside_files();
    // Searched from the newest entry back: if the same name was kept aside twice, the description
    // belongs to the latest one.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (it->name == name) {
            it->replacement = std::move(replacement);
            return;
        }
}

void save_settings(const Json &value, std::string_view name)
{
    const auto path = get_settings_file_path(name);
    // Nothing written is no success: the caller tells its operator.
    if (!path)
        throw std::runtime_error("there is no settings folder to write " + std::string(name) + " in");
    // Encoded before the existing file is examined or moved. A value that is refused therefore
    // leaves the current settings in place.
    const std::string text = encode(value);
    // Covers a file that was not read before this save. If it cannot be moved, keep_aside() throws
    // and the write below is not reached.
    if (const auto why = unreadable_reason(*path))
        keep_aside(*path, name, "save_settings", *why);
    write_atomically(*path, text, true);
}

void save_settings_to_path(const Json &value, const fs::path &path)
{
    // Whatever stands at the chosen path is replaced without a look at its content, and nothing is
    // kept aside.
    write_atomically(path, encode(value), false);
}

std::optional<Json> get_settings_with_filter_from_path(const fs::path &path,
                                                       const std::function<std::string(std::string)> &filter)
{
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec)
        return std::nullopt;
    std::string text, error;
    if (!read_file(path, text, error)) {
        log()->error("get_settings_with_filter_from_path() error, {}: {}", path.string(), error);
        return std::nullopt;
    }
    // The converted text is thrown away; only the error flag matters. In stateless mode a sequence
    // cut off at the end of the file is an error too, instead of being held back for a next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))));
    if (utf8.hasError()) {
        log()->error("get_settings_with_filter_from_path() error, {}: the file is not UTF-8 text", path.string());
        return std::nullopt;
    }
    // Outside any handler on purpose of the contract: decoding errors and exceptions from `filter`
    // reach the caller, and the file is not moved.
    return decode(filter(std::move(text)));
}

std::vector<std::string> get_list_of_settings_files()
{
    return list_folder({});
}

std::vector<std::string> get_files_starting_with(std::string_view prefix)
{
    return list_folder(prefix);
}

void delete_filename(std::string_view name)
{
    const auto path = get_settings_file_path(name);
    if (!path)
        throw std::runtime_error("delete_filename(): there is no settings folder");
    std::error_code ec;
    // remove() reports a missing file by returning false with no error set, so a code is supplied
    // for that case.
    if (!fs::remove(*path, ec))
        throw fs::filesystem_error("cannot delete settings file", *path,
                                   ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
}

} // namespace loadsave
