/*
 * Edits the user obstacles on an arm's kinematics base, four boxes and four cylinders, and stores,
 * loads, imports and exports them as named configurations. The slots read from the board are the
 * reference: arm_configuration collects them, and the selector, save button and resting status are
 * derived by comparing that set with the store. Board changes arrive through the bindings made in
 * on_product, and operator actions run as coroutines that check the module still exists after
 * waiting. Action outcomes are shown for a limited time, after which the resting status returns.
 * While an arm is held, its collision detector is paused and its obstacles are drawn in this
 * module's mode, both undone by let_go_of_arm.
 */
#include "hudpanels/modules/product_setup_modules/obstacle_setup_module.h"

#include "filedialog/filedialog.h"
#include "hc_logging.h"
#include "obstacle_visualisation/collision_detector.h"
#include "obstacle_visualisation/obstacle_editor.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.obstacle_setup_module");
    return logger;
}

using ConfigurationStore = obstacle_visualisation::ObstacleConfigurationManager;
// Counted per kind: the boxes use slots FIRST_USER to FIRST_USER + 3 of their array, and the
// cylinders the same range of theirs.
constexpr int USER_SLOTS = 4;
constexpr int FIRST_USER = ObstacleBase::FIRST_USER_SLOT;

// Can be null, so callers test it before use and treat a missing store as having no
// configurations.
ConfigurationStore *store() { return ConfigurationStore::instance; }

// A value at the precision the board keeps it in.
float stored(double v) { return float(v); }

// A box's corners as the board keeps them: lowest first on each axis.
std::vector<float> normalised_box(const std::vector<double> &box)
{
    std::vector<float> out(6);
    for (int axis = 0; axis < 3; ++axis) {
        // Values 0 to 2 are one corner and 3 to 5 the opposite one. Corners (2, 0, 0) and (1, 1,
        // 1) become (1, 0, 0) and (2, 1, 1), so a box given from either end compares equal.
        const float a = stored(box[size_t(axis)]), b = stored(box[size_t(axis + 3)]);
        out[size_t(axis)] = std::min(a, b);
        out[size_t(axis + 3)] = std::max(a, b);
    }
    return out;
}

// Keeps the order of the values, so a cylinder with its two end points swapped counts as a
// different one.
std::vector<float> as_stored(const std::vector<double> &values)
{
    std::vector<float> out;
    for (double v : values)
        out.push_back(stored(v));
    return out;
}

// The shortest text that gives the stored value back, so an exported file reads as typed.
double exported(double v) { return std::stod(fmt::format("{}", stored(v))); }

} // namespace

// --- PassingStatus -------------------------------------------------------------------------------

PassingStatus::PassingStatus(QObject *owner, std::function<void()> back_to_normal)
{
    timer_.setSingleShot(true);
    // With the owner as context, the callback is dropped once the owner is destroyed.
    QObject::connect(&timer_, &QTimer::timeout, owner, std::move(back_to_normal));
}

// Starting a running timer restarts it, so a newer message gets its full time.
void PassingStatus::start(std::chrono::milliseconds duration) { timer_.start(duration); }

// --- ObstacleSetupModule -------------------------------------------------------------------------

ObstacleSetupModule::FilesChooser &ObstacleSetupModule::import_chooser()
{
    // Handed out by reference, so the function that asks for the files can be replaced without
    // changing the import itself.
    static FilesChooser chooser = [](QObject *context) {
        return filedialog::get_files_via_dialog({QStringLiteral("Open Obstacle Configuration"),
                                                 QStringLiteral("obstacle_configuration"),
                                                 {{QStringLiteral("JSON File"), {QStringLiteral("json")}}},
                                                 context});
    };
    return chooser;
}

ObstacleSetupModule::SaveChooser &ObstacleSetupModule::export_chooser()
{
    static SaveChooser chooser = [](QObject *context, QString initial) {
        return filedialog::save_file_via_dialog({QStringLiteral("Save Obstacle Configuration"),
                                                 QStringLiteral("obstacle_configuration"),
                                                 {{QStringLiteral("JSON File"), {QStringLiteral("json")}}},
                                                 initial, context});
    };
    return chooser;
}

ObstacleSetupModule::ObstacleSetupModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("ObstacleSetupModule"), QString::fromLatin1(LAYOUT), parent),
      passing_(this, [this] { show_obstacle_status(); })
{
    if (ConfigurationStore *s = store())
        connect(s, &ConfigurationStore::configurations_changed, this, [this] {
            // The store can change outside this module, which alters both the names offered and
            // whether the typed name still matches what is stored.
            update_names();
            update_save_button();
        });
    update_names();
}

ObstacleSetupModule::~ObstacleSetupModule() { let_go_of_arm(); }

KinematicsEngine *ObstacleSetupModule::engine() const { return dynamic_cast<KinematicsEngine *>(product()); }

ObstacleBase *ObstacleSetupModule::base() const
{
    KinematicsEngine *e = engine();
    return e ? e->get_kinematics_base().capability<ObstacleBase>() : nullptr;
}

obstacle_visualisation::ObstacleEditor *ObstacleSetupModule::editor() const
{
    KinematicsEngine *e = engine();
    return e ? dynamic_cast<obstacle_visualisation::ObstacleEditor *>(e->obstacle_editor.get()) : nullptr;
}

// Undoes what on_product set on the arm. It uses held_ rather than product(), since on a product
// change the arm to restore is the previous one. With no arm held it does nothing, so repeated
// calls are harmless.
void ObstacleSetupModule::let_go_of_arm()
{
    if (!held_)
        return;
    if (KinematicsEngine *e = held_->kinematics()) {
        if (auto *detector = dynamic_cast<obstacle_visualisation::CollisionDetector *>(e->collision_detector.get()))
            detector->set_paused(false);
        if (e->obstacle_visualisation_manager)
            e->obstacle_visualisation_manager->reset_to_global_mode();
    }
    held_ = nullptr;
}

void ObstacleSetupModule::on_product(HSProduct *product)
{
    // Must come before held_ is overwritten below, or the previous arm would keep its paused
    // detector and its wireframe view.
    let_go_of_arm();
    passing_.stop();
    if (edit_enabled_) {
        // Set directly, because set_edit_enabled(false) would also send a mode to the
        // visualisation manager of the current product.
        edit_enabled_ = false;
        emit edit_enabled_changed();
    }
    if (KinematicsEngine *e = dynamic_cast<KinematicsEngine *>(product)) {
        held_ = &e->arm();
        if (auto *detector = dynamic_cast<obstacle_visualisation::CollisionDetector *>(e->collision_detector.get()))
            detector->set_paused(true);
        if (e->obstacle_visualisation_manager)
            e->obstacle_visualisation_manager->set_mode(QStringLiteral("wireframe"));
        Device &board = e->get_kinematics_base();
        if (ObstacleBase *b = board.capability<ObstacleBase>()) {
            // Bound to every slot of both arrays, not just the user's, so each slot update runs
            // on_obstacles_changed once.
            const auto changed = [this] { on_obstacles_changed(); };
            for (auto &slot : b->box_obstacles)
                bound.bind(&board, slot, changed);
            for (auto &slot : b->cylinder_obstacles)
                bound.bind(&board, slot, changed);
        }
    }
    update_names();
    update_selector();
    update_save_button();
    show_obstacle_status();
}

void ObstacleSetupModule::refresh()
{
    if (!base())
        return;
    // The lambda captures nothing and gets the board as a parameter: parameters live in the
    // coroutine's frame, while captures would be gone with the temporary lambda after the first
    // suspension. The values read reach the module through the slot bindings.
    start(
        [](QPointer<Device> board) -> QCoro::Task<> {
            if (ObstacleBase *b = board ? board->capability<ObstacleBase>() : nullptr)
                co_await b->get_all_obstacles();
        }(QPointer<Device>(&engine()->get_kinematics_base())),
        "obstacle read");
}

void ObstacleSetupModule::set_name(const QString &name)
{
    if (name_ == name)
        return;
    name_ = name;
    emit name_changed();
    update_save_button();
}

void ObstacleSetupModule::set_edit_enabled(bool on)
{
    // The mode is sent even when the flag does not change, so a repeated call sets the view again.
    if (KinematicsEngine *e = engine(); e && e->obstacle_visualisation_manager)
        e->obstacle_visualisation_manager->set_mode(on ? QStringLiteral("solid_edit") : QStringLiteral("wireframe"));
    if (edit_enabled_ == on)
        return;
    edit_enabled_ = on;
    emit edit_enabled_changed();
}

void ObstacleSetupModule::set_busy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busy_changed();
}

void ObstacleSetupModule::update_names()
{
    const QStringList names = store() ? store()->get_obstacle_configuration_names() : QStringList();
    if (names == names_)
        return;
    names_ = names;
    emit configurations_changed();
}

// Gives the eight user obstacles as one list, boxes first and then cylinders, the order that
// same_configuration and load_configuration index by. A single slot that is unread or of the wrong
// size makes the whole result empty, so no caller ever compares, saves or exports a partial set.
std::optional<ObstacleSetupModule::Configuration> ObstacleSetupModule::arm_configuration() const
{
    ObstacleBase *b = base();
    if (!b)
        return std::nullopt;
    Configuration out;
    for (int i = FIRST_USER; i < FIRST_USER + USER_SLOTS; ++i) {
        const auto &box = b->box_obstacles[size_t(i)].get();
        if (!box || box->size() != 6)
            return std::nullopt;
        out.push_back(*box);
    }
    for (int i = FIRST_USER; i < FIRST_USER + USER_SLOTS; ++i) {
        const auto &cylinder = b->cylinder_obstacles[size_t(i)].get();
        if (!cylinder || cylinder->size() != 7)
            return std::nullopt;
        out.push_back(*cylinder);
    }
    return out;
}

// Compares at float precision, since stored configurations hold doubles: 0.1 from a file and
// 0.10000000149 read back both round to the same float and count as equal. The validity check
// comes first because the loop indexes both lists by the length of one, and normalised_box reads
// six values unchecked.
bool ObstacleSetupModule::same_configuration(const Configuration &a, const Configuration &b)
{
    if (!ConfigurationStore::is_valid(a) || !ConfigurationStore::is_valid(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool box = i < size_t(ConfigurationStore::BOX_ENTRIES);
        if (box ? normalised_box(a[i]) != normalised_box(b[i]) : as_stored(a[i]) != as_stored(b[i]))
            return false;
    }
    return true;
}

void ObstacleSetupModule::set_loaded(const QString &name)
{
    if (loaded_ == name)
        return;
    loaded_ = name;
    emit loaded_configuration_changed();
}

// Finds the stored configuration that equals the obstacles on the arm. Several names can hold the
// same obstacles, so the typed name is tried first; otherwise the first match in the store's order
// is shown.
void ObstacleSetupModule::update_selector()
{
    const auto arm = arm_configuration();
    if (!arm || !store()) {
        set_loaded(NO_CONFIGURATION);
        return;
    }
    const auto matches = [&](const QString &name) {
        const auto stored_set = store()->get_obstacle_configuration_from_name(name);
        return stored_set && same_configuration(*stored_set, *arm);
    };
    const QString typed = name_.trimmed();
    if (!typed.isEmpty() && matches(typed)) {
        set_loaded(typed);
        return;
    }
    for (const QString &name : store()->get_obstacle_configuration_names())
        if (matches(name)) {
            set_loaded(name);
            return;
        }
    set_loaded(NO_CONFIGURATION);
}

// Enabled needs a fully read arm and a usable name. Flashing means that saving would change the
// store: the typed name is not there yet, or it is there with obstacles other than the arm's.
void ObstacleSetupModule::update_save_button()
{
    const auto arm = arm_configuration();
    const QString typed = name_.trimmed();
    const bool enabled = arm && !typed.isEmpty() && typed != QLatin1String("NONE") && typed != NO_CONFIGURATION;
    bool flashing = false;
    if (enabled) {
        const auto stored_set = store() ? store()->get_obstacle_configuration_from_name(typed) : std::nullopt;
        flashing = !stored_set || !same_configuration(*stored_set, *arm);
    }
    if (enabled == save_enabled_ && flashing == save_flashing_)
        return;
    save_enabled_ = enabled;
    save_flashing_ = flashing;
    emit save_button_changed();
}

// The resting status, worked out from the slots at the moment it is shown. When a passing message
// ends it therefore reflects changes that came in meanwhile.
void ObstacleSetupModule::show_obstacle_status()
{
    set_status(arm_configuration() ? QStringLiteral("Successfully retrieved all obstacles. ")
                                   : QStringLiteral("Unable to retrieve all obstacles."));
}

void ObstacleSetupModule::show_for_a_while(const QString &text)
{
    set_status(text);
    passing_.start(status_time);
}

void ObstacleSetupModule::on_obstacles_changed()
{
    // A name already found is kept while single slots change, for example during an edit or a load
    // that writes slot by slot. Only the save button is judged again each time.
    if (loaded_ == NO_CONFIGURATION)
        update_selector();
    update_save_button();
    // An action's outcome stays its while.
    if (!passing_.active())
        show_obstacle_status();
}

// --- Obstacle editing ----------------------------------------------------------------------------

QCoro::Task<bool> ObstacleSetupModule::run_editor_action(QCoro::Task<bool> action, QString done, QString failed)
{
    // The module can be destroyed while the editor's action is pending; self turns null then, and
    // no member may be touched after that.
    const QPointer<ObstacleSetupModule> self(this);
    const bool ok = co_await action;
    if (!self)
        co_return false;
    show_for_a_while(ok ? done : failed);
    update_save_button();
    co_return ok;
}

// Without an editor the failure is shown and nothing is started. Otherwise run_editor_action
// reports the outcome, and this coroutine uses no member after the wait.
QCoro::Task<bool> ObstacleSetupModule::add_box()
{
    const QString done = QStringLiteral("Successfully added box obstacle. ");
    const QString failed = QStringLiteral("Unable to add box obstacle. ");
    obstacle_visualisation::ObstacleEditor *e = editor();
    if (!e) {
        show_for_a_while(failed);
        co_return false;
    }
    auto action = run_editor_action(e->add_box_obstacle(), done, failed);
    co_return co_await action;
}

QCoro::Task<bool> ObstacleSetupModule::add_cylinder()
{
    const QString done = QStringLiteral("Successfully added cylinder obstacle. ");
    const QString failed = QStringLiteral("Unable to add cylinder obstacle. ");
    obstacle_visualisation::ObstacleEditor *e = editor();
    if (!e) {
        show_for_a_while(failed);
        co_return false;
    }
    auto action = run_editor_action(e->add_cylinder_obstacle(), done, failed);
    co_return co_await action;
}

// Takes no index: which obstacle goes is left to the editor.
QCoro::Task<bool> ObstacleSetupModule::remove_obstacle()
{
    const QString done = QStringLiteral("Successfully removed obstacle. ");
    const QString failed = QStringLiteral("Unable to remove obstacle. ");
    obstacle_visualisation::ObstacleEditor *e = editor();
    if (!e) {
        show_for_a_while(failed);
        co_return false;
    }
    auto action = run_editor_action(e->remove_obstacle(), done, failed);
    co_return co_await action;
}

// --- Configurations ------------------------------------------------------------------------------

bool ObstacleSetupModule::save_configuration()
{
    const auto arm = arm_configuration();
    if (!arm || !store()) {
        show_for_a_while(QStringLiteral("Unable to Save configuration."));
        return false;
    }
    const QString typed = name_.trimmed();
    // A configuration stored as NO_CONFIGURATION could never be loaded, because load_configuration
    // returns at once for that name.
    if (typed.isEmpty() || typed == NO_CONFIGURATION || typed == NOT_CONNECTED || typed.size() > MAX_NAME_LENGTH) {
        show_for_a_while(QStringLiteral("Unable to Save configuration. Invalid Name"));
        return false;
    }
    const bool ok = store()->add_obstacle_configuration(typed, *arm);
    show_for_a_while(ok ? QStringLiteral("Successfully Saved %1").arg(typed) : QStringLiteral("Unable to save %1").arg(typed));
    update_names();
    update_save_button();
    // The typed name is tried first, so after a successful save the selector lands on it even if
    // another name holds the same obstacles.
    update_selector();
    return ok;
}

// Writes a stored configuration to the board one slot at a time. A failed write is noted and the
// others still go ahead, so on false the board may hold a mix of old and new obstacles.
// NO_CONFIGURATION counts as success and writes nothing. The name is taken by value because it is
// used after the waits.
QCoro::Task<bool> ObstacleSetupModule::load_configuration(QString name)
{
    if (name == NO_CONFIGURATION)
        co_return true;
    const auto configuration = store() ? store()->get_obstacle_configuration_from_name(name) : std::nullopt;
    KinematicsEngine *e = engine();
    if (!configuration || !e) {
        show_for_a_while(QStringLiteral("Unable to Load configuration %1").arg(name));
        co_return false;
    }
    const QPointer<ObstacleSetupModule> self(this);
    // The load stays with the board it began on, even if the module gets another product
    // meanwhile. The pointer is tested before each write; once the board is gone, the remaining
    // slots count as failures.
    const QPointer<Device> board(&e->get_kinematics_base());
    // While this is set, select() and import_configurations() ignore the operator, which keeps
    // them from starting a second load that would mix its writes with this one.
    set_busy(true);
    QStringList failures;
    for (int k = 0; k < USER_SLOTS; ++k) {
        const auto &v = (*configuration)[size_t(k)];
        const ObstacleBase::Point corner1{v[0], v[1], v[2]};
        const ObstacleBase::Point corner2{v[3], v[4], v[5]};
        bool ok = false;
        if (ObstacleBase *b = board ? board->capability<ObstacleBase>() : nullptr) {
            // Entry k goes to slot k + FIRST_USER, whereas the failure text below counts from 0
            // within the user's slots.
            auto write = b->set_box_obstacle(k + FIRST_USER, corner1, corner2);
            ok = co_await write;
        }
        // Needed after every wait and before failures or members are used; there is no busy flag
        // left to reset when the module is gone.
        if (!self)
            co_return false;
        if (!ok)
            failures << QStringLiteral("Failed to add box obstacle %1").arg(k);
    }
    for (int k = 0; k < USER_SLOTS; ++k) {
        // The cylinders follow the boxes in the list, so the first one is at BOX_ENTRIES. Values 0
        // to 2 and 3 to 5 are its points, and the seventh is passed on separately.
        const auto &v = (*configuration)[size_t(ConfigurationStore::BOX_ENTRIES + k)];
        const ObstacleBase::Point point1{v[0], v[1], v[2]};
        const ObstacleBase::Point point2{v[3], v[4], v[5]};
        bool ok = false;
        if (ObstacleBase *b = board ? board->capability<ObstacleBase>() : nullptr) {
            auto write = b->set_cylinder_obstacle(k + FIRST_USER, point1, point2, v[6]);
            ok = co_await write;
        }
        if (!self)
            co_return false;
        if (!ok)
            failures << QStringLiteral("Failed to add cylinder obstacle %1").arg(k);
    }
    set_busy(false);
    // Set before update_selector, which prefers the typed name, so the chosen configuration is
    // shown even when an identical one comes earlier in the store.
    set_name(name);
    // set_name refreshes the button only when the name changes, so loading the name already typed
    // needs this call.
    update_save_button();
    update_selector();
    if (failures.isEmpty()) {
        // Ends an earlier message still on display, so the resting status is not replaced later by
        // a pending timeout.
        passing_.stop();
        show_obstacle_status();
    } else {
        show_for_a_while(failures.join(u'\n'));
    }
    co_return failures.isEmpty();
}

// Touches the store only; the obstacles on the arm stay. The selector then moves to another name
// with the same obstacles, or to none.
bool ObstacleSetupModule::remove_configuration(const QString &name)
{
    const bool removed = store() && store()->remove_configuration(name);
    update_names();
    update_selector();
    update_save_button();
    return removed;
}

QString ObstacleSetupModule::unique_name(const QString &base, const QStringList &taken)
{
    QString name = base;
    // Each round extends the name reached so far. With "a" and "a(1)" taken, "a" becomes "a(1)"
    // and then "a(1)(2)".
    for (int n = 1; taken.contains(name); ++n)
        name += QStringLiteral("(%1)").arg(n);
    return name;
}

// Returns the configuration, or nothing with the reason in why. The shape is checked from the
// outside in, list, entries, numbers, before is_valid judges counts and sizes, so each
// get<double>() runs on a value known to be a number.
std::optional<ObstacleSetupModule::Configuration> ObstacleSetupModule::read_configuration_file(const QString &path,
                                                                                               QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = file.errorString();
        return std::nullopt;
    }
    // Read one byte past the limit: a file that grew since it was chosen is refused as well.
    const QByteArray bytes = file.read(MAX_IMPORT_BYTES + 1);
    if (bytes.size() > MAX_IMPORT_BYTES) {
        why = QStringLiteral("the file is larger than 1 MiB");
        return std::nullopt;
    }
    // The last argument turns exceptions off: malformed text gives a discarded value, tested next,
    // instead of a throw.
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) {
        why = QStringLiteral("the file holds no JSON list");
        return std::nullopt;
    }
    Configuration out;
    for (const auto &entry : json) {
        if (!entry.is_array()) {
            why = QStringLiteral("an entry is not a list of numbers");
            return std::nullopt;
        }
        std::vector<double> values;
        for (const auto &n : entry) {
            if (!n.is_number()) {
                why = QStringLiteral("an entry holds something other than numbers");
                return std::nullopt;
            }
            values.push_back(n.get<double>());
        }
        out.push_back(std::move(values));
    }
    if (!ConfigurationStore::is_valid(out)) {
        why = QStringLiteral("it is not four boxes of six and four cylinders of seven finite numbers");
        return std::nullopt;
    }
    return out;
}

// Stores the files in the order given and then loads only the last one onto the arm. The first
// file that fails ends the import without a load, and those stored before it stay in the store.
QCoro::Task<bool> ObstacleSetupModule::import_files(QStringList paths)
{
    if (paths.isEmpty() || !store())
        co_return false;
    QString last;
    for (const QString &path : paths) {
        // Drops only the last suffix: "cell.v2.json" gives "cell.v2".
        const QString base_name = QFileInfo(path).completeBaseName();
        QString why;
        const auto configuration = read_configuration_file(path, why);
        // The names are asked for again for each file, so two files called "a.json" from different
        // folders become "a" and "a(1)".
        const QString name = unique_name(base_name, store()->get_obstacle_configuration_names());
        if (!configuration || !store()->add_obstacle_configuration(name, *configuration)) {
            // An empty why means the file was read properly and the store refused it.
            log()->warn("Could not load the obstacle configuration {}: {}", path.toStdString(),
                        why.isEmpty() ? "it could not be stored" : why.toStdString());
            // Files before this one may already have added names.
            update_names();
            show_for_a_while(QStringLiteral("Could not load configuration %1").arg(base_name));
            co_return false;
        }
        last = name;
    }
    update_names();
    const QPointer<ObstacleSetupModule> self(this);
    auto load = load_configuration(last);
    const bool ok = co_await load;
    if (!self)
        co_return false;
    update_selector();
    // A successful load stops the timer, so it is started here to hold the status while slot
    // updates arrive. After a failed load it is already running and keeps its time.
    if (!passing_.active())
        passing_.start(status_time);
    co_return ok;
}

// Writes the obstacles on the arm, not a stored configuration; the file's name serves only for the
// messages. The result is a list of eight number lists, the same shape that
// read_configuration_file accepts.
bool ObstacleSetupModule::export_to(const QString &path)
{
    const QString name = QFileInfo(path).completeBaseName();
    const auto arm = arm_configuration();
    if (!arm) {
        show_for_a_while(QStringLiteral("Unable to Save configuration."));
        return false;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto &entry : *arm) {
        nlohmann::json values = nlohmann::json::array();
        for (double v : entry)
            values.push_back(exported(v));
        out.push_back(std::move(values));
    }
    const std::string text = out.dump(4);
    // QSaveFile replaces the target only on commit, so a failed or short write leaves an existing
    // file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        log()->error("Cannot write {}: {}", path.toStdString(), file.errorString().toStdString());
        show_for_a_while(QStringLiteral("Unable to save %1").arg(name));
        return false;
    }
    show_for_a_while(QStringLiteral("Successfully Saved Configuration %1").arg(name));
    return true;
}

// --- Operator actions ----------------------------------------------------------------------------

void ObstacleSetupModule::add_box_obstacle()
{
    // The module is passed as a parameter, not captured, because the lambda object is gone once
    // this statement ends. The pointer is not used after the wait.
    start([](ObstacleSetupModule *self) -> QCoro::Task<> { co_await self->add_box(); }(this), "add box obstacle");
}

void ObstacleSetupModule::add_cylinder_obstacle()
{
    start([](ObstacleSetupModule *self) -> QCoro::Task<> { co_await self->add_cylinder(); }(this),
          "add cylinder obstacle");
}

void ObstacleSetupModule::remove_selected_obstacle()
{
    start([](ObstacleSetupModule *self) -> QCoro::Task<> { co_await self->remove_obstacle(); }(this),
          "remove obstacle");
}

void ObstacleSetupModule::save() { save_configuration(); }

void ObstacleSetupModule::selector_opened() { update_names(); }

void ObstacleSetupModule::select(const QString &name)
{
    // A choice made during a load is dropped, not queued.
    if (busy_)
        return;
    start([](ObstacleSetupModule *self, QString chosen) -> QCoro::Task<> {
        co_await self->load_configuration(std::move(chosen));
    }(this, name),
          "load obstacle configuration");
}

void ObstacleSetupModule::remove(const QString &name) { remove_configuration(name); }

void ObstacleSetupModule::import_configurations()
{
    if (busy_)
        return;
    start(
        [](QPointer<ObstacleSetupModule> self) -> QCoro::Task<> {
            auto choose = import_chooser()(self.data());
            const std::optional<QStringList> paths = co_await choose;
            // The dialog can outlast the module, so self is tested before use. No paths means
            // nothing was chosen, and the import ends without a message.
            if (!self || !paths)
                co_return;
            co_await self->import_files(*paths);
        }(QPointer<ObstacleSetupModule>(this)),
        "import obstacle configurations");
}

void ObstacleSetupModule::export_configuration()
{
    // The name is copied when the dialog opens and only suggests a file name. The obstacles are
    // read in export_to, after a path is chosen, so changes made while the dialog is open are
    // exported too.
    start(
        [](QPointer<ObstacleSetupModule> self, QString initial) -> QCoro::Task<> {
            auto choose = export_chooser()(self.data(), initial);
            const std::optional<QString> path = co_await choose;
            if (!self || !path)
                co_return;
            self->export_to(*path);
        }(QPointer<ObstacleSetupModule>(this), name_),
        "export obstacle configuration");
}
