/*
 * Turns packet records into the configuration file's JSON and back, and matches a record's values
 * with the fields of its packet row. On the way out make_record builds one entry and save writes
 * the array. On the way in load decodes the text that strip_envelope leaves, read_records skips
 * incomplete entries, and record_values resolves one record at a time. A field without a number
 * stays marked as such, so callers can ask missing() before they use numbers().
 */
#include "HC_Core/config_file.h"

#include "HC_Core/packetid.h"

namespace config_file {
namespace {

constexpr std::string_view ENVELOPE_KEY = "\"py/seq\": ";

Json number_or_null(const std::optional<double> &value)
{
    return value ? Json(double(*value)) : Json(nullptr);
}

FieldValue field_value(const Json &value, const std::string &where)
{
    if (value.is_null())
        return {FieldValue::Kind::Null, 0.0};
    if (value.is_number())
        return {FieldValue::Kind::Number, value.get<double>()};
    // The dump escapes non-ASCII characters in the quoted value. true and false land here too,
    // since the JSON library does not count them as numbers.
    throw FormatError(where + " is " + value.dump(-1, ' ', true) + ", not a number");
}

} // namespace

Json make_record(const PacketPrototype &row, const std::vector<std::optional<double>> &values)
{
    Json out;
    if (row.data_names.size() <= 1) {
        out = number_or_null(values.empty() ? std::nullopt : values.front());
    } else {
        out = Json::object();
        // The row's fields decide the length: with three fields and two values the third becomes
        // null, and surplus values are ignored.
        for (size_t i = 0; i < row.data_names.size(); ++i)
            out[row.data_names[i]] = number_or_null(i < values.size() ? values[i] : std::nullopt);
    }
    return make_record(Record{row.name(), int(row.packet_id), std::move(out)});
}

Json make_record(const Record &record)
{
    Json out = Json::object();
    out["name"] = record.name;
    out["id"] = record.id;
    out["values"] = record.values;
    return out;
}

void save(const std::vector<Json> &records, const std::filesystem::path &path)
{
    loadsave::save_settings_to_path(Json(records), path);
}

std::string strip_envelope(std::string text)
{
    // The bytes of a UTF-8 byte order mark are skipped along with the blanks, so a mark does not
    // hide the opening brace.
    const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first == std::string::npos || text[first] != '{')
        return text;
    const size_t key = text.find(ENVELOPE_KEY);
    if (key == std::string::npos)
        return text;
    const size_t start = key + ENVELOPE_KEY.size();
    size_t end = text.size();
    // For {"py/seq": [1], a newline and }, start is 11 and the newline is at 14, so end becomes 15
    // and the result is [1] with its newline. Braces of indented records do not stand first on
    // their line and so do not end the search. If no line matches, the rest of the text is kept.
    for (size_t line = text.find('\n', start); line != std::string::npos; line = text.find('\n', line + 1))
        if (line + 1 < text.size() && text[line + 1] == '}') {
            end = line + 1;
            break;
        }
    return text.substr(start, end - start);
}

std::optional<Json> load(const std::filesystem::path &path)
{
    return loadsave::get_settings_with_filter_from_path(path, strip_envelope);
}

Records read_records(const Json &file)
{
    if (!file.is_array())
        throw FormatError("the file holds " + std::string(file.type_name()) + ", not a list of packet records");
    Records out;
    for (const Json &entry : file) {
        const auto name = entry.is_object() ? entry.find("name") : entry.end();
        const auto id = entry.is_object() ? entry.find("id") : entry.end();
        // The order matters: && stops before name or id is dereferenced when the entry is no
        // object or lacks that member.
        const bool complete = entry.is_object() && name != entry.end() && name->is_string() && id != entry.end() &&
                              id->is_number_integer() && entry.contains("values");
        if (!complete) {
            ++out.skipped;
            continue;
        }
        out.records.push_back({name->get<std::string>(), id->get<int>(), entry.at("values")});
    }
    return out;
}

bool RecordValues::no_numbers() const
{
    for (const FieldValue &f : fields)
        if (f.has_number())
            return false;
    return true;
}

std::vector<std::string> RecordValues::missing(const PacketPrototype &row) const
{
    std::vector<std::string> names;
    // A row without field names still has one value field, which is then listed by its index as
    // "0".
    for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].has_number())
            names.push_back(i < row.data_names.size() ? row.data_names[i] : std::to_string(i));
    return names;
}

std::vector<double> RecordValues::numbers() const
{
    std::vector<double> out;
    out.reserve(fields.size());
    // Absent and null fields add 0.0, which cannot be told from a real zero in the result.
    for (const FieldValue &f : fields)
        out.push_back(f.number);
    return out;
}

RecordValues record_values(const PacketPrototype &row, const Json &values)
{
    const size_t count = std::max<size_t>(1, row.data_names.size());
    RecordValues out;
    // Every field starts as Absent, and what the branches below do not fill stays so. For a row of
    // three fields, [1, null] gives Number, Null, Absent.
    out.fields.resize(count);
    if (values.is_null() || (values.is_array() && values.empty())) {
        out.nothing = true;
        return out;
    }
    if (values.is_number()) {
        out.fields[0] = field_value(values, "the value");
        return out;
    }
    if (values.is_array()) {
        if (values.size() > count)
            throw FormatError(std::to_string(values.size()) + " values for " + std::to_string(count) +
                              (count == 1 ? " field" : " fields"));
        for (size_t i = 0; i < values.size(); ++i)
            out.fields[i] = field_value(values[i], "value " + std::to_string(i + 1));
        return out;
    }
    if (values.is_object()) {
        for (size_t i = 0; i < count && i < row.data_names.size(); ++i) {
            const std::string &name = row.data_names[i];
            const Json *given = nullptr;
            std::string given_as = name;
            // The current name wins even when its value is null; the deprecated names are then not
            // tried.
            if (const auto it = values.find(name); it != values.end()) {
                given = &*it;
            } else if (i < row.alt_data_names.size()) {
                for (const std::string &alt : row.alt_data_names[i])
                    if (const auto a = values.find(alt); a != values.end()) {
                        given = &*a;
                        given_as = alt;
                    }
            }
            if (given)
                out.fields[i] = field_value(*given, "\"" + given_as + "\"");
        }
        return out;
    }
    throw FormatError("the values are " + values.dump(-1, ' ', true) + ", not a number, a list or an object");
}

} // namespace config_file
