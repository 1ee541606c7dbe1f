#pragma once
// The settings store: the per-user settings folder ($HOME/.dazozideduzaze on Linux,
// %LOCALAPPDATA%\DazozidEduzaze on Windows) and the JSON files every part of the station keeps
// there. The store holds no state; every call finds the folder again.
//
// File format: one value per file, indented 4 spaces, ASCII only (other characters escaped).
// Plain JSON values are written as they are; a fixed-length tuple and a member of an integer
// enumeration are written as tagged objects so that they read back as what they were:
//   {"__tuple__": [161, false]}
//   {"__enum__": "PacketID", "value": 3}
// An object that carries a tag key in any other shape is refused when writing and does not
// decode when reading.
//
// Names given to the store are relative to the settings folder: a file name, or a path of plain
// parts below the folder ("icmu/analog-calibration.log"). Absolute paths, "..", ".", empty parts,
// backslashes and colons are refused with std::invalid_argument; nothing is ever resolved outside
// the folder.
//
// Files are replaced atomically (a temporary file beside the target is written, synced and
// renamed over it), so a crash never leaves a half-written settings file. A settings file that
// exists but does not decode is renamed aside ("unreadable_<time>_<name>", logged as an error)
// before anything takes its place. The folder is created for its owner only (0700) and the files
// are 0600: some of them hold credentials.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace loadsave {

using Json = nlohmann::ordered_json;

// The settings folder, created (with missing parents) when it does not exist. Without a folder
// (no HOME / LOCALAPPDATA, an unknown platform, or it cannot be made) prints
// "get_settings_directory() failed" to standard output and gives nothing.
std::optional<std::filesystem::path> get_settings_directory();

// The folder joined with `name`; nothing when there is no folder.
std::optional<std::filesystem::path> get_settings_file_path(std::string_view name);

// The decoded value of a settings file; nothing when there is no folder, the file does not exist,
// cannot be read or does not decode (it is then kept aside, see above).
std::optional<Json> get_settings_object(std::string_view name);

// Writes `value` to the settings file `name`. The parent of a name with parts must already exist.
// Encoding, opening and writing failures are thrown (nlohmann::json::exception,
// std::invalid_argument, std::filesystem::filesystem_error, std::runtime_error when there is no
// settings folder) and leave the old file untouched.
void save_settings(const Json &value, std::string_view name);

// Writes `value` in the same format and the same atomic way to a path the user chose. A new file
// gets the process's usual permissions; an existing file keeps its own.
void save_settings_to_path(const Json &value, const std::filesystem::path &path);

// Reads the file at `path`, passes its text through `filter` and decodes the result. A missing
// file gives nothing; a read failure or bytes that are not UTF-8 are logged as an error and give
// nothing; a filtered text that does not decode is thrown (nlohmann::json::exception or
// std::invalid_argument for a malformed tag).
std::optional<Json> get_settings_with_filter_from_path(const std::filesystem::path &path,
                                                       const std::function<std::string(std::string)> &filter);

// Names of all entries of the folder (files in the middle of being written are not listed).
std::vector<std::string> get_list_of_settings_files();

// Names in the folder that begin with `prefix`, in the folder's listing order.
std::vector<std::string> get_files_starting_with(std::string_view prefix);

// Moves the settings file `name` aside as "unreadable_<time>_<name>" (logged as an error with
// `why`) so that defaults can take its place: for a file that decodes but is not what its reader
// expects. Nothing happens when there is no such file; a file that cannot be moved is thrown
// (std::filesystem::filesystem_error), and then nothing may be written over it.
void keep_settings_file_aside(std::string_view name, std::string_view caller, std::string_view why);

// A settings file that was kept aside in this process: its name in the settings folder, the file
// it is now, why it could not be used, and what took its place (as its reader describes it).
struct KeptAsideFile {
    std::string name;
    std::filesystem::path kept_as;
    std::string why;
    std::string replacement = "the default settings";
};

// The files kept aside since the last call, oldest first; the list is emptied, so the operator
// is told of each file once.
std::vector<KeptAsideFile> take_kept_aside_files();

// The reader of `name` says what now stands in the place of the file it could not use. Only a
// file kept aside in this process and not yet taken is described; otherwise nothing happens.
void describe_replacement(std::string_view name, std::string replacement);

// Removes the settings file `name`; failures (a missing file included) are thrown.
void delete_filename(std::string_view name);

// The text a value is stored as, and back. `decode` throws nlohmann::json::parse_error for text
// that is not JSON and std::invalid_argument for a malformed tag.
std::string encode(const Json &value);
Json decode(std::string_view text);

// Tagged values.
Json make_tuple(Json::array_t items);
bool is_tuple(const Json &value);
// The items of a tagged tuple; nothing for any other value.
std::optional<Json::array_t> as_tuple(const Json &value);

struct EnumMember {
    std::string enum_name;
    std::int64_t value;
    bool operator==(const EnumMember &) const = default;
};
Json make_enum_member(std::string_view enum_name, std::int64_t value);
template <typename E>
    requires std::is_enum_v<E>
Json make_enum_member(std::string_view enum_name, E member)
{
    return make_enum_member(enum_name, static_cast<std::int64_t>(member));
}
bool is_enum_member(const Json &value);
// The enumeration name and value of a tagged member; nothing for any other value.
std::optional<EnumMember> as_enum_member(const Json &value);

} // namespace loadsave
