/*
 * Turns mapping names into settings files and back, and lists, saves and deletes those files for
 * one kind of master arm. save() and remove() pass the name through file_name_for() first, then
 * use kind_of(), directly or through list(), to see who owns the file before changing it. Both
 * report failure as text for the caller.
 */
#include "HC_Core/devicemanager/masterarm_mapping_files.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace masterarm_mapping_files {

namespace {

// Tests single bytes, so a non-ASCII letter in UTF-8 is refused byte by byte, and the result does
// not depend on the locale.
bool allowed(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
           c == '-';
}

bool alnum(char c) { return allowed(c) && c != ' ' && c != '_' && c != '-'; }

const char *kind_text(Kind kind) { return kind == Kind::Hid ? "USB HID master arm" : "serial master arm"; }

} // namespace

FileName file_name_for(std::string_view name)
{
    FileName out;
    if (name.size() > MAX_NAME_LENGTH) {
        out.error = "a mapping name has at most " + std::to_string(MAX_NAME_LENGTH) + " characters";
        return out;
    }
    // all_of is true for an empty name, so it is none_of that refuses "" as well as names such as
    // "__" or three blanks.
    if (!std::all_of(name.begin(), name.end(), allowed) || std::none_of(name.begin(), name.end(), alnum)) {
        out.error = "a mapping name may hold only letters, digits, blanks, '-' and '_', and needs a letter or digit";
        return out;
    }
    std::string middle(name);
    std::replace(middle.begin(), middle.end(), ' ', '_');
    out.file = std::string(PREFIX) + middle + std::string(SUFFIX);
    return out;
}

std::optional<std::string> display_name_of(std::string_view file_name)
{
    // The size test refuses "masterarm_mapping_.json": 18 characters of prefix and 5 of suffix
    // leave no name between them.
    if (!file_name.starts_with(PREFIX) || !file_name.ends_with(SUFFIX) ||
        file_name.size() <= PREFIX.size() + SUFFIX.size())
        return std::nullopt;
    std::string name(file_name.substr(PREFIX.size(), file_name.size() - PREFIX.size() - SUFFIX.size()));
    // Not an exact inverse: "left_arm" and "left arm" share one file, and both are shown as "left
    // arm".
    std::replace(name.begin(), name.end(), '_', ' ');
    // Refuses files whose middle part no accepted name could give, such as "a.b" or one over the
    // length limit.
    if (!file_name_for(name).ok())
        return std::nullopt;
    return name;
}

std::optional<Kind> kind_of(const loadsave::Json &content)
{
    if (!content.is_object())
        return std::nullopt;
    // Only the presence of a key counts, so a null value is enough. Content with fields of both
    // kinds is taken as serial.
    if (content.contains("wrist_type"))
        return Kind::Serial;
    if (content.contains("default_operating_mode") || content.contains("base_options"))
        return Kind::Hid;
    return std::nullopt;
}

Listing list(Kind kind)
{
    Listing out;
    for (const std::string &file : loadsave::get_files_starting_with(PREFIX)) {
        const auto name = display_name_of(file);
        if (!name)
            continue;
        const auto content = loadsave::get_settings_object(file);
        if (!content || kind_of(*content) != kind)
            continue;
        out.display_names.push_back(*name);
        out.file_names.push_back(file);
    }
    return out;
}

std::string save(Kind kind, std::string_view name, const loadsave::Json &content)
{
    const FileName file = file_name_for(name);
    if (!file.ok())
        return file.error;
    const auto path = loadsave::get_settings_file_path(file.file);
    if (!path)
        return "there is no settings folder";
    std::error_code ec;
    if (std::filesystem::exists(*path, ec)) {
        // A file that does not decode is moved aside by the store, so it no longer stands in the way.
        const auto existing = loadsave::get_settings_object(file.file);
        if (existing && kind_of(*existing) != kind) {
            const auto other = kind_of(*existing);
            return "the file " + file.file + " already holds " +
                   (other ? std::string("a ") + kind_text(*other) + " mapping" : std::string("something else")) +
                   "; choose another name";
        }
    }
    // A failed write reaches the caller as text like the other failures, not as an exception.
    try {
        loadsave::save_settings(content, file.file);
    } catch (const std::exception &e) {
        return std::string("writing ") + file.file + " failed: " + e.what();
    }
    return {};
}

std::string remove(Kind kind, std::string_view name)
{
    const FileName file = file_name_for(name);
    if (!file.ok())
        return file.error;
    // Going through list() applies both the name and the content check, so a file of the other
    // kind is reported as not there.
    const Listing own = list(kind);
    if (std::find(own.file_names.begin(), own.file_names.end(), file.file) == own.file_names.end())
        return std::string("there is no ") + kind_text(kind) + " mapping named " + std::string(name);
    const auto path = loadsave::get_settings_file_path(file.file);
    if (!path)
        return "there is no settings folder";
    std::error_code ec;
    // remove() also returns false without an error code when the file has vanished since it was
    // listed; the message then carries no reason.
    if (!std::filesystem::remove(*path, ec) || ec)
        return "deleting " + file.file + " failed" + (ec ? ": " + ec.message() : std::string());
    return {};
}

} // namespace masterarm_mapping_files
