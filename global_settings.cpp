/*
 * Keeps the station-wide switches in one object and signals a switch only when its value really
 * changes. The plain switches share assign(), which compares, stores and then emits. The
 * connections switch takes another path: the run flag is stored here, but the value shown is what
 * the sending switch reports, so flag changes and holds both end in
 * announce_connections_enabled(). load() fills two switches from settings files and falls back to
 * a default when a file cannot be used.
 */
#include "global_settings.h"

#include "HC_Core/sending_switch.h"

#include "HC_Core/loadsave.h"
#include "hc_logging.h"

#include <stdexcept>

namespace {

// Not an owner: the constructor sets it, the destructor clears it, and it is null while no
// settings object exists.
GlobalSettings *g_instance = nullptr;

const auto &log()
{
    static const auto logger = getLogger("global_settings");
    return logger;
}

// Whether a stored value counts as "on": false, null, zero, empty texts, lists, maps and tuples
// are off, as is an enumeration member whose value is zero.
bool is_truthy(const loadsave::Json &value)
{
    // Tuples and enumeration members come first because they are held inside ordinary JSON values.
    // The switch below would judge the wrapping, and a member of value 0 could then count as on.
    if (const auto items = loadsave::as_tuple(value))
        return !items->empty();
    if (const auto member = loadsave::as_enum_member(value))
        return member->value != 0;
    switch (value.type()) {
    case loadsave::Json::value_t::null: return false;
    case loadsave::Json::value_t::boolean: return value.get<bool>();
    case loadsave::Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case loadsave::Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case loadsave::Json::value_t::number_float: return value.get<double>() != 0.0;
    // Only emptiness counts, so the texts "0" and "false" are on.
    case loadsave::Json::value_t::string: return !value.get_ref<const std::string &>().empty();
    case loadsave::Json::value_t::array:
    case loadsave::Json::value_t::object: return !value.empty();
    case loadsave::Json::value_t::binary: return !value.get_binary().empty();
    default: return false;
    }
}

// A read that throws is logged and gives nothing, so callers fall back to their default and
// loading goes on.
std::optional<loadsave::Json> read_switch_file(const char *name)
{
    try {
        return loadsave::get_settings_object(name);
    } catch (const std::exception &e) {
        log()->error("load(): cannot read {}: {}", name, e.what());
        return std::nullopt;
    }
}

// Assigns a switch and announces the change; an unchanged value announces nothing.
template <typename Signal>
void assign(GlobalSettings *self, bool &field, bool on, Signal signal)
{
    if (field == on)
        return;
    // Stored before the signal, so a slot that reads the switch sees the new value, and one that
    // sets the same value again stops at the check above.
    field = on;
    emit(self->*signal)(on);
}

} // namespace

GlobalSettings *GlobalSettings::instance()
{
    return g_instance;
}

GlobalSettings::GlobalSettings(QObject *parent) : QObject(parent)
{
    if (g_instance != nullptr)
        throw std::runtime_error("Only one instance of Global Settings is allowed");
    g_instance = this;
    // The settings own the core's sending switch: its run flag lives here, and a hold taken or
    // released anywhere is announced through this object's property.
    sending_switch::install([this] { return connections_enabled_; }, [this](bool on) { set_connections_enabled(on); },
                            [this] { announce_connections_enabled(); });
}

GlobalSettings::~GlobalSettings()
{
    // The callbacks given to the sending switch capture this object, so they are taken out before
    // it is gone.
    if (g_instance == this) {
        g_instance = nullptr;
        sending_switch::uninstall();
    }
}

void GlobalSettings::load()
{
    load_factory_mode();

    const auto vis = read_switch_file("vis_widget_enabled.json");
    // Only a stored true or false is obeyed. A missing file, or a 0 in it, leaves the 3D view on.
    set_visualisation_3D(vis && vis->is_boolean() ? vis->get<bool>() : true);
}

void GlobalSettings::load_factory_mode()
{
    const auto factory = read_switch_file("default_factory_mode_setting.json");
    // Here any stored value is weighed by is_truthy(), so 1 turns factory mode on, and a missing
    // file leaves it off.
    set_factory_mode(factory.has_value() && is_truthy(*factory));
}

void GlobalSettings::set_factory_mode(bool on) { assign(this, factory_mode_, on, &GlobalSettings::factory_modeChanged); }
bool GlobalSettings::connections_enabled() const { return sending_switch::enabled(); }

void GlobalSettings::set_connections_enabled(bool on)
{
    // The flag is stored first because the sending switch reads it back through its callback. If a
    // hold keeps the reported state off, setting the flag announces nothing until the hold is
    // released.
    connections_enabled_ = on;
    announce_connections_enabled();
}

void GlobalSettings::announce_connections_enabled()
{
    const bool now = connections_enabled();
    if (now == announced_connections_enabled_)
        return;
    // Updated before the signal, so a slot that leads back here compares with the new state and
    // does not announce it twice.
    announced_connections_enabled_ = now;
    emit connections_enabledChanged(now);
}
void GlobalSettings::set_simulator_enabled(bool on)
{
    assign(this, simulator_enabled_, on, &GlobalSettings::simulator_enabledChanged);
}
void GlobalSettings::set_visualisation_3D(bool on)
{
    assign(this, visualisation_3D_, on, &GlobalSettings::visualisation_3DChanged);
}
void GlobalSettings::set_obstacles(bool on) { assign(this, obstacles_, on, &GlobalSettings::obstaclesChanged); }
void GlobalSettings::set_obstacle_collisions(bool on)
{
    assign(this, obstacle_collisions_, on, &GlobalSettings::obstacle_collisionsChanged);
}
void GlobalSettings::set_help_panel(bool on) { assign(this, help_panel_, on, &GlobalSettings::help_panelChanged); }
