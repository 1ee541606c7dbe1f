#pragma once
// The master-arm mapping files of the settings folder, "masterarm_mapping_<name>.json" with blanks
// of the name written as underscores. The serial master arm and the USB HID master arm share the
// name scheme but not the fields: a serial mapping carries "wrist_type", a HID mapping
// "default_operating_mode" and "base_options". Each kind lists only its own files and never
// overwrites a file of the other kind. Names typed by the operator become file names only through
// a whitelist of characters, so no name reaches outside the settings folder.
#include "HC_Core/loadsave.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace masterarm_mapping_files {

inline constexpr std::string_view PREFIX = "masterarm_mapping_";
inline constexpr std::string_view SUFFIX = ".json";
// Longest mapping name accepted.
inline constexpr size_t MAX_NAME_LENGTH = 64;

enum class Kind { Serial, Hid };

// The settings file of a mapping name, or why the name cannot be one (letters, digits, blanks,
// '-' and '_' only, at least one letter or digit, at most MAX_NAME_LENGTH characters).
struct FileName {
    std::string file;
    std::string error;
    bool ok() const { return error.empty(); }
};
FileName file_name_for(std::string_view name);

// The display name of a mapping file name (underscores shown as blanks); nothing for a file name
// that is not a mapping file a name could have made.
std::optional<std::string> display_name_of(std::string_view file_name);

// Which master arm wrote this content; nothing for content of neither kind.
std::optional<Kind> kind_of(const loadsave::Json &content);

struct Listing {
    std::vector<std::string> display_names;
    std::vector<std::string> file_names;
};
// The mapping files of this kind, in the folder's listing order.
Listing list(Kind kind);

// Writes the mapping `name` of this kind. Returns the empty text on success, else what stopped it:
// a name that is no file name, a file of that name that belongs to the other kind (or to neither),
// or a write that failed.
std::string save(Kind kind, std::string_view name, const loadsave::Json &content);

// Deletes the mapping file `name` of this kind. Only a name that passes the same whitelist, and
// only a file that this kind lists (its content is of this kind) in the settings folder, is
// removed. Returns the empty text on success, else why nothing was deleted.
std::string remove(Kind kind, std::string_view name);

} // namespace masterarm_mapping_files
