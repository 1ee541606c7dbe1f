/*
 * Keeps named sets of obstacles in a settings file and hands them out by name. The constructor
 * loads the file into `saved_`, which then answers the lookups, and additions and removals change
 * it and write it back whole. One validity rule guards both directions: a set is checked before it
 * is stored and again when it is decoded. The name "NONE" is built in, stands for an all-zero set
 * and cannot be added.
 */
#include "obstacle_visualisation/obstacle_configuration_manager.h"

#include "HC_Core/loadsave.h"
#include "hc_logging.h"

#include <cmath>

namespace obstacle_visualisation {

namespace {

const auto &log()
{
    static const auto logger = getLogger("obstacle_visualisation.obstacle_configuration_manager");
    return logger;
}

const char *const NONE = "NONE";

// Boxes come first and then cylinders, the order is_valid() expects. Every value is zero.
ObstacleConfigurationManager::Configuration none_configuration()
{
    ObstacleConfigurationManager::Configuration c;
    for (int i = 0; i < ObstacleConfigurationManager::BOX_ENTRIES; ++i)
        c.push_back(std::vector<double>(6, 0.0));
    for (int i = 0; i < ObstacleConfigurationManager::CYLINDER_ENTRIES; ++i)
        c.push_back(std::vector<double>(7, 0.0));
    return c;
}

// A list as the store gives it back: a plain array or a tagged tuple.
std::optional<loadsave::Json::array_t> items(const loadsave::Json &value)
{
    if (value.is_array())
        return value.get<loadsave::Json::array_t>();
    return loadsave::as_tuple(value);
}

// All or nothing: one entry that is not a list, one value that is not a number or a wrong count
// refuses the whole set, so no caller gets a partly filled one.
std::optional<ObstacleConfigurationManager::Configuration> decode(const loadsave::Json &value)
{
    const auto entries = items(value);
    if (!entries)
        return std::nullopt;
    ObstacleConfigurationManager::Configuration out;
    for (const auto &entry : *entries) {
        const auto numbers = items(entry);
        if (!numbers)
            return std::nullopt;
        std::vector<double> list;
        for (const auto &n : *numbers) {
            if (!n.is_number() || n.is_boolean())
                return std::nullopt;
            list.push_back(n.get<double>());
        }
        out.push_back(std::move(list));
    }
    if (!ObstacleConfigurationManager::is_valid(out))
        return std::nullopt;
    return out;
}

} // namespace

ObstacleConfigurationManager *ObstacleConfigurationManager::instance = nullptr;

ObstacleConfigurationManager::ObstacleConfigurationManager(QObject *parent) : QObject(parent)
{
    // The newest manager becomes the shared instance. The destructor clears the pointer only if it
    // still points to itself, so an older manager going away leaves a newer one in place.
    instance = this;
    const auto stored = loadsave::get_settings_object(OBSTACLE_CONFIGURATION_SAVE_FILE);
    if (!stored || !stored->is_object()) {
        log()->warn("Unable to load obstacle configuration");
        // True only when something was stored that is not an object. With nothing stored there is
        // nothing to keep, and `saved_` starts empty in both cases.
        keep_aside_before_save_ = stored.has_value();
        return;
    }
    saved_ = *stored;
}

ObstacleConfigurationManager::~ObstacleConfigurationManager()
{
    if (instance == this)
        instance = nullptr;
}

bool ObstacleConfigurationManager::is_valid(const Configuration &configuration)
{
    if (configuration.size() != size_t(BOX_ENTRIES + CYLINDER_ENTRIES))
        return false;
    for (size_t i = 0; i < configuration.size(); ++i) {
        // The position decides the kind: entries before BOX_ENTRIES are boxes with 6 values, the
        // rest are cylinders with 7.
        const size_t wanted = i < size_t(BOX_ENTRIES) ? 6 : 7;
        if (configuration[i].size() != wanted)
            return false;
        for (double v : configuration[i])
            if (!std::isfinite(v))
                return false;
    }
    return true;
}

bool ObstacleConfigurationManager::save()
{
    try {
        // Unusable content is moved aside before the first write replaces it. The flag is cleared
        // only after that succeeded, so if it throws nothing is written and the next save tries
        // again.
        if (keep_aside_before_save_) {
            loadsave::keep_settings_file_aside(OBSTACLE_CONFIGURATION_SAVE_FILE, "ObstacleConfigurationManager",
                                               "it holds no object of named obstacle sets");
            keep_aside_before_save_ = false;
        }
        loadsave::save_settings(saved_, OBSTACLE_CONFIGURATION_SAVE_FILE);
        return true;
    } catch (const std::exception &e) {
        log()->error("Cannot save {}: {}", OBSTACLE_CONFIGURATION_SAVE_FILE, e.what());
        return false;
    }
}

bool ObstacleConfigurationManager::add_obstacle_configuration(const QString &name, const Configuration &configuration)
{
    if (name == QLatin1String(NONE))
        return false;
    if (!is_valid(configuration)) {
        log()->warn("The obstacle set \"{}\" is not four boxes of six and four cylinders of seven finite values",
                    name.toStdString());
        return false;
    }
    loadsave::Json entries = loadsave::Json::array();
    for (const auto &list : configuration)
        entries.push_back(list);
    const std::string key = name.toStdString();
    // Remembers what the name held, with null meaning that it was new, so that a failed save can
    // be undone.
    const loadsave::Json before = saved_.contains(key) ? saved_[key] : loadsave::Json();
    saved_[key] = entries;
    // Without this step back, memory would offer a set that the file does not hold. A new name is
    // erased again and a replaced one gets its old value.
    if (!save()) {
        if (before.is_null())
            saved_.erase(key);
        else
            saved_[key] = before;
        return false;
    }
    // Sent only after the save succeeded, so listeners do not hear of a set that was rolled back.
    emit configurations_changed();
    return true;
}

QStringList ObstacleConfigurationManager::get_obstacle_configuration_names() const
{
    QStringList names{QString::fromLatin1(NONE)};
    // A stored entry called "NONE" is passed over, since the name already stands first in the
    // list.
    for (const auto &[key, value] : saved_.items())
        if (QString::fromStdString(key) != QLatin1String(NONE))
            names << QString::fromStdString(key);
    return names;
}

std::optional<ObstacleConfigurationManager::Configuration>
ObstacleConfigurationManager::get_obstacle_configuration_from_name(const QString &name) const
{
    const std::string key = name.toStdString();
    // The store is asked before the built-in name, so a stored "NONE" would win over the zero set.
    // A stored set that does not decode gives nothing, not a fallback.
    if (saved_.contains(key)) {
        if (auto decoded = decode(saved_[key]))
            return decoded;
        log()->error("The saved obstacle set \"{}\" is not four boxes of six and four cylinders of seven finite "
                     "values: refused",
                     key);
        return std::nullopt;
    }
    if (name == QLatin1String(NONE))
        return none_configuration();
    return std::nullopt;
}

bool ObstacleConfigurationManager::remove_configuration(const QString &name)
{
    const std::string key = name.toStdString();
    // erase() returns how many entries went, so an unknown name gives false and sends no signal.
    const bool removed = saved_.erase(key) > 0;
    save();
    if (removed)
        emit configurations_changed();
    return removed;
}

} // namespace obstacle_visualisation
