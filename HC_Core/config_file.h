#pragma once
// A board's configuration file: its tuning and limit parameters as one JSON array of packet
// records, written by the configuration editor and the generator, read by the editor and written
// into the boards by the configuration upload.
//
//   [
//       {"name": "CURRENT_LIMIT", "id": 9, "values": {"max": 2.5, "min": -2.5}},
//       {"name": "POSITION_GAIN_P", "id": 30, "values": 0.8},
//       ...
//   ]
//
// "values" is one number for a one-field packet; an object from field name (or one of the field's
// deprecated names) to number for a packet with several fields; an array of numbers by field
// position; null or [] for nothing to write. Any field may be null. Older files wrap the array in
// an object under the key "py/seq"; readers take the array out of it.
//
// Files are written with the settings store's file writer (atomic replace, 4-space indentation)
// and read through its filtered reader.
#include "HC_Core/loadsave.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class PacketPrototype;

namespace config_file {

using Json = loadsave::Json;

// A record or a value that is not what the format allows (a text where a number belongs, more
// values than the packet has fields, ...). The message names what is wrong.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Record {
    std::string name;
    int id = 0;
    Json values;
};

// --- Writing ---

// One record of a packet row: values given by field, none for a field without a value. A one-field
// row gets a number (or null); several fields an object by field name. Numbers are written as
// real numbers ("12.0").
Json make_record(const PacketPrototype &row, const std::vector<std::optional<double>> &values);
Json make_record(const Record &record);
// Writes the records as the file's array (atomically; failures are thrown as by
// loadsave::save_settings_to_path).
void save(const std::vector<Json> &records, const std::filesystem::path &path);

// --- Reading ---

// The reader's filter: the array out of a "py/seq" envelope (the text after the key, its colon and
// a blank, up to the first line that begins with a closing brace); any other text as it is.
std::string strip_envelope(std::string text);
// The decoded file: nothing when it does not exist or cannot be read as UTF-8 text; text that does
// not decode is thrown (nlohmann::json::exception, std::invalid_argument).
std::optional<Json> load(const std::filesystem::path &path);

// The records of a decoded file, in file order. Entries that are not objects with a text "name",
// an integer "id" and a "values" member are left out and counted. A file that is not an array
// throws FormatError.
struct Records {
    std::vector<Record> records;
    size_t skipped = 0;
};
Records read_records(const Json &file);

// --- Values of one record for its packet row ---

struct FieldValue {
    enum class Kind { Absent, Null, Number };
    Kind kind = Kind::Absent;
    double number = 0.0;
    bool has_number() const { return kind == Kind::Number; }
};

struct RecordValues {
    // "values" null or []: the record asks for nothing to be written.
    bool nothing = false;
    // One per field of the row, in field order.
    std::vector<FieldValue> fields;

    // True when no field has a number (the record writes nothing either).
    bool no_numbers() const;
    // The names of the row's fields without a number (absent or null), in field order.
    std::vector<std::string> missing(const PacketPrototype &row) const;
    // The numbers in field order; only meaningful when nothing is missing.
    std::vector<double> numbers() const;
};

// Resolves a record's "values" against the row's fields: a number fills the first field; an
// object fills each field by its name or, when the name is not there, by the last of its deprecated
// names present (other keys are ignored); an array fills fields by position. Throws FormatError for
// a value of the wrong kind (text, true/false, a nested object or array) and for an array longer
// than the row's fields.
RecordValues record_values(const PacketPrototype &row, const Json &values);

} // namespace config_file
