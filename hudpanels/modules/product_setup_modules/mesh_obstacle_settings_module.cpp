/*
 * Shows a mesh obstacle with the arm in the 3D view, lets the operator set its pose, and moves
 * mesh and pose between this computer and the arm. Applying and loading are coroutines that enter
 * through begin_run and normally leave through finish, with busy_ keeping a second one out. run_
 * rises at each product change, so code resuming from a wait asks current() whether its arm is
 * still the one shown. Pose edits go to the display manager, whose signals bring them back through
 * copy_pose. An unknown host key ends the run, and confirm_host_key starts it again from the
 * beginning.
 */
#include "hudpanels/modules/product_setup_modules/mesh_obstacle_settings_module.h"

#include "HC_Core/comm_type.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/update/onboard/onboard_computer_settings.h"
#include "HC_Core/update/onboard/ssh_session.h"
#include "filedialog/filedialog.h"
#include "hc_logging.h"
#include "obstacle_visualisation/collision_detector.h"
#include "products/devices/base_devices.h"
#include "products/devices/board_devices.h"
#include "products/product_morvic.h"

#include <QFileInfo>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.mesh_obstacle_settings_module");
    return logger;
}

// The fewest values load_from_arm accepts from the board; a reply of 9 is reported as unreadable.
constexpr size_t PARAMETER_COUNT = 10;

// Suspends the caller without blocking the event loop. The product can change or the module be
// destroyed meanwhile, so callers test self and current() again afterwards.
QCoro::Task<> pause_for(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Surrounding spaces are ignored, so " 12.5 " gives 12.5. Text such as "inf" or "nan" parses as a
// double but is rejected here, which keeps non-finite values out of the pose.
std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Accepts a null arm, and does nothing when the arm has no engine or its detector is of another
// type.
void pause_collisions(ProductArm *arm)
{
    KinematicsEngine *engine = arm ? arm->kinematics() : nullptr;
    if (!engine)
        return;
    if (auto *detector = dynamic_cast<obstacle_visualisation::CollisionDetector *>(engine->collision_detector.get()))
        detector->set_paused(true);
}

} // namespace

// Hands out a modifiable reference to the one shared chooser, so assigning to it replaces the
// dialog that open_file uses from then on, for all instances.
MeshObstacleSettingsModule::FileChooser &MeshObstacleSettingsModule::file_chooser()
{
    static FileChooser chooser = [](QObject *context) {
        return filedialog::get_file_via_dialog({QStringLiteral("Open Mesh File"), QStringLiteral("mesh_obstacle"),
                                                {{QStringLiteral("Mesh File"), {QStringLiteral("stl")}}}, context});
    };
    return chooser;
}

// The callback of passing_ puts the regular status back once a text from show_for_a_while has had
// its time.
MeshObstacleSettingsModule::MeshObstacleSettingsModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("MeshObstacleSettingsModule"), QString::fromLatin1(LAYOUT), parent),
      passing_(this, [this] { update_status(); })
{
    connect(&host_keys_, &onboard::HostKeyQuestion::changed, this, &MeshObstacleSettingsModule::host_key_changed);
    set_status(QStringLiteral("NO COMS"));
}

// The connected lambdas use members of this object. Qt would drop the connections in the QObject
// base destructor, which runs after those members are gone, so they are cut here.
MeshObstacleSettingsModule::~MeshObstacleSettingsModule() { stop_following(); }

ProductMorvicArmKinematicsEngine *MeshObstacleSettingsModule::arm() const
{
    return dynamic_cast<ProductMorvicArmKinematicsEngine *>(product());
}

VOZO2 *MeshObstacleSettingsModule::compute_board() const
{
    ProductMorvicArmKinematicsEngine *a = arm();
    return a ? dynamic_cast<VOZO2 *>(&a->hm_base_zo2()) : nullptr;
}

MeshVisualisationManager *MeshObstacleSettingsModule::display() const
{
    ProductMorvicArmKinematicsEngine *a = arm();
    return a ? dynamic_cast<MeshVisualisationManager *>(a->mesh_vis_manager.get()) : nullptr;
}

QString MeshObstacleSettingsModule::host() const
{
    CommConnection *connection = product() ? product()->connection() : nullptr;
    return connection ? connection->socket_ip : QString();
}

// True while the arm a run started on is still shown. A run that began with number 4 finds run_ at
// 5 after a product change and must stop without touching the status or busy_, which by then
// belong to the new arm.
bool MeshObstacleSettingsModule::current(quint64 run) const { return run == run_ && product(); }

void MeshObstacleSettingsModule::stop_following()
{
    for (const auto &c : following_)
        disconnect(c);
    following_.clear();
    followed_ = nullptr;
}

// The order matters: raising run_ first makes suspended runs stale, and the old arm is dealt with
// through held_ before that is replaced. Clearing busy_ here lets those stale runs return without
// clearing it themselves, and it lets the load at the end start.
void MeshObstacleSettingsModule::on_product(HSProduct *product)
{
    ++run_;
    passing_.stop();
    pause_collisions(held_);
    stop_following();
    set_busy(false);
    host_keys_.refuse();
    held_ = dynamic_cast<ProductArm *>(product);
    set_path({});
    set_flashing(false);
    MeshVisualisationManager *manager = display();
    if (manager) {
        manager->hide_mesh_collision();
        pause_collisions(held_);
        followed_ = manager;
        // A pose change signalled by the manager marks the shown mesh as differing from what was
        // applied. The direct copy_pose call below fills the fields without that mark.
        const auto changed = [this] {
            copy_pose();
            set_flashing(true);
        };
        following_.push_back(connect(manager, &MeshVisualisationManager::position_changed, this, changed));
        following_.push_back(connect(manager, &MeshVisualisationManager::orientation_changed, this, changed));
        following_.push_back(connect(manager, &MeshVisualisationManager::scale_changed, this, changed));
        copy_pose();
        manager->disable_edit_mode();
        manager->hide_mesh();
        // The board's connection state and the stored address both feed update_status. The
        // handlers stay quiet during a run or a timed note, because they would overwrite its text;
        // both end in update_status anyway, or in a call that leads to it.
        if (VOZO2 *board = compute_board())
            bound.bind(board, board->connected, [this] {
                if (!passing_.active() && !busy_)
                    update_status();
            });
        auto *with_comms = dynamic_cast<ProductArmWithBaseComms *>(product);
        if (auto *comms = with_comms ? dynamic_cast<BaseCommsDevice *>(with_comms->base_comms_device()) : nullptr)
            bound.bind(comms, comms->ip_address, [this] {
                if (!passing_.active() && !busy_)
                    update_status();
            });
    }
    view_ = edit_ = false;
    emit view_changed();
    set_mesh_status(NO_MESH_LOADED);
    update_status();
    // Comes last, since begin_run needs busy_ cleared and its status text has to replace the one
    // update_status has just set.
    if (manager)
        load();
}

// The fields carry position at 1000 times the manager's value, so 0.25 there is shown as 250;
// set_position divides by the same factor. Scale and orientation are copied unchanged.
void MeshObstacleSettingsModule::copy_pose()
{
    MeshVisualisationManager *manager = followed_;
    if (!manager)
        return;
    scale_ = manager->scale();
    const auto &p = manager->position();
    position_ = {p[0] * 1000.0, p[1] * 1000.0, p[2] * 1000.0};
    rotation_ = manager->orientation();
    emit pose_changed();
}

void MeshObstacleSettingsModule::set_flashing(bool on)
{
    if (flashing_ == on)
        return;
    flashing_ = on;
    emit apply_flashing_changed();
}

void MeshObstacleSettingsModule::set_busy(bool on)
{
    if (busy_ == on)
        return;
    busy_ = on;
    emit busy_changed();
}

void MeshObstacleSettingsModule::set_path(const QString &path)
{
    if (path_ == path)
        return;
    path_ = path;
    emit mesh_changed();
}

void MeshObstacleSettingsModule::set_mesh_status(const QString &text)
{
    if (mesh_status_ == text)
        return;
    mesh_status_ = text;
    emit mesh_changed();
}

// -1 stands for no count, either because there is no display or because it holds no mesh to count,
// which keeps it apart from a mesh with 0 triangles.
void MeshObstacleSettingsModule::refresh_triangles()
{
    MeshVisualisationManager *manager = display();
    const auto count = manager ? manager->get_triangle_count() : std::nullopt;
    const int triangles = count ? int(*count) : -1;
    if (triangles == triangles_)
        return;
    triangles_ = triangles;
    emit mesh_changed();
}

// The first condition that applies decides the text. An open host key question comes before the
// connection states, so that a change on the board cannot hide it from the operator.
void MeshObstacleSettingsModule::update_status()
{
    refresh_triangles();
    if (host_keys_.asking()) {
        set_status(QStringLiteral("The on-board computer at %1 offers an unknown host key %2. Trust it only if this is "
                                  "the arm's computer.")
                       .arg(host_keys_.host(), host_keys_.fingerprint()));
        return;
    }
    VOZO2 *board = compute_board();
    if (!board || !board->connected.get().value_or(false)) {
        set_status(QStringLiteral("Not Connected."));
        return;
    }
    // product() is not null here, because compute_board() found a board through it.
    CommConnection *connection = product()->connection();
    const QString unavailable = QStringLiteral("Not connected to ZO2. Mesh upload unavailable");
    if (!connection || connection->type() != CommType::UDP) {
        set_status(unavailable);
        return;
    }
    auto *with_comms = dynamic_cast<ProductArmWithBaseComms *>(product());
    auto *comms = with_comms ? dynamic_cast<BaseCommsDevice *>(with_comms->base_comms_device()) : nullptr;
    // Upload is announced when the address stored on the base comms device equals the address this
    // connection uses. While no address has been read, the text says Connected and leaves upload
    // open.
    const auto &stored = comms ? comms->ip_address.get() : std::nullopt;
    if (!stored) {
        set_status(QStringLiteral("Connected"));
        return;
    }
    set_status(*stored == connection->socket_ip ? QStringLiteral("Connected to ZO2. Mesh upload available")
                                                : unavailable);
}

// For notes outside a run. Starting a run stops passing_, so the timer cannot replace the run's
// status with the regular one.
void MeshObstacleSettingsModule::show_for_a_while(const QString &text, std::chrono::milliseconds duration)
{
    set_status(text);
    passing_.start(duration);
}

// The last step of a run: shows the outcome for outcome_time and only then clears busy_, so
// another run cannot start and overwrite the text. The given result is returned if the arm is
// still the same, otherwise false. If the run is stale, busy_ is left alone because on_product has
// already cleared it and a newer run may have set it.
QCoro::Task<bool> MeshObstacleSettingsModule::finish(QString text, bool result, quint64 run)
{
    const QPointer<MeshObstacleSettingsModule> self(this);
    if (!current(run))
        co_return false;
    set_status(text);
    co_await pause_for(outcome_time);
    if (!self || !current(run))
        co_return false;
    set_busy(false);
    update_status();
    co_return result;
}

// --- The shown mesh ------------------------------------------------------------------------------

void MeshObstacleSettingsModule::set_mesh_view_enabled(bool on)
{
    // Hiding the mesh also leaves edit mode, in the display and in edit_, so a hidden mesh cannot
    // be dragged. The flags follow the request even when there is no display.
    MeshVisualisationManager *manager = display();
    if (manager) {
        if (on) {
            manager->view_mesh();
        } else {
            manager->hide_mesh();
            manager->disable_edit_mode();
        }
    }
    view_ = on;
    if (!on)
        edit_ = false;
    emit view_changed();
}

void MeshObstacleSettingsModule::set_edit_mode_enabled(bool on)
{
    if (MeshVisualisationManager *manager = display())
        on ? manager->enable_edit_mode() : manager->disable_edit_mode();
    edit_ = on;
    emit view_changed();
}

// Axes 0 to 2 change one factor and axis 3 all three: from (1, 1, 1), the text "2" gives (1, 2, 1)
// for axis 1 and (2, 2, 2) for axis 3. scale_ is not written here; it follows when the manager
// signals scale_changed.
void MeshObstacleSettingsModule::set_scale(int axis, const QString &text)
{
    MeshVisualisationManager *manager = display();
    const auto v = number(text);
    if (!manager || !v || axis < 0 || axis > 3)
        return;
    scene3d::Angles s = manager->scale();
    if (axis == 3)
        s = {*v, *v, *v};
    else
        s[size_t(axis)] = *v;
    manager->set_vis_mesh_scale(s[0], s[1], s[2]);
}

void MeshObstacleSettingsModule::set_position(int axis, const QString &text)
{
    MeshVisualisationManager *manager = display();
    const auto v = number(text);
    if (!manager || !v || axis < 0 || axis > 2)
        return;
    scene3d::Angles p = manager->position();
    // The text is in the enlarged unit of copy_pose: "250" is stored as 0.25, and the other two
    // axes keep their values.
    p[size_t(axis)] = *v / 1000.0;
    manager->set_vis_mesh_position(p[0], p[1], p[2]);
}

void MeshObstacleSettingsModule::set_rotation(int axis, const QString &text)
{
    MeshVisualisationManager *manager = display();
    const auto v = number(text);
    if (!manager || !v || axis < 0 || axis > 2)
        return;
    scene3d::Angles r = manager->orientation();
    r[size_t(axis)] = *v;
    manager->set_vis_mesh_orientation(r[0], r[1], r[2]);
}

// Serves both the operator's choice and the file load_from_arm has put in the cache. path_ is set
// after the display has accepted the file and cleared on failure, and an empty path_ makes the
// next apply remove the mesh. It does not check busy_, because load_from_arm calls it in the
// middle of a run.
QCoro::Task<bool> MeshObstacleSettingsModule::open_mesh_file(std::optional<QString> path)
{
    const QPointer<MeshObstacleSettingsModule> self(this);
    const quint64 run = run_;
    set_flashing(true);
    if (!path || path->isEmpty()) {
        set_path({});
        show_for_a_while(QStringLiteral("No File Selected"), note_time);
        co_return false;
    }
    const QString name = QFileInfo(*path).fileName();
    set_mesh_view_enabled(false);
    passing_.stop();
    set_status(QStringLiteral("Loading Mesh: %1").arg(name));
    // Returns to the event loop so that the loading text can be drawn, since load_mesh_from_file
    // runs without suspending. The display is looked up again afterwards because it may have
    // changed.
    co_await pause_for(open_delay);
    if (!self || !current(run))
        co_return false;
    MeshVisualisationManager *manager = display();
    const QString error = manager ? manager->load_mesh_from_file(*path) : QStringLiteral("The arm shows no mesh");
    if (!error.isEmpty()) {
        // The reader's own words: what is wrong with the file.
        log()->warn("The mesh {} was not loaded: {}", path->toStdString(), error.toStdString());
        set_path({});
        set_mesh_status(NO_MESH_LOADED);
        refresh_triangles();
        show_for_a_while(error, outcome_time);
        co_return false;
    }
    set_mesh_status(QStringLiteral("Loaded Mesh: %1").arg(name));
    set_mesh_view_enabled(true);
    set_path(*path);
    update_status();
    co_return true;
}

// The pose goes back to the origin with scale 1 before the mesh is removed, so the next mesh does
// not inherit it. With path_ empty, a following apply_to_arm takes its removal branch.
void MeshObstacleSettingsModule::clear_mesh()
{
    if (MeshVisualisationManager *manager = display()) {
        manager->set_vis_mesh_position(0, 0, 0);
        manager->set_vis_mesh_orientation(0, 0, 0);
        manager->set_vis_mesh_scale(1, 1, 1);
        manager->remove_mesh_obstacle();
    }
    set_path({});
    set_mesh_status(NO_MESH_LOADED);
    refresh_triangles();
}

// --- The on-board computer -----------------------------------------------------------------------

QCoro::Task<QString> MeshObstacleSettingsModule::check_host_key(QString host, Action action, quint64 run)
{
    const QPointer<MeshObstacleSettingsModule> self(this);
    asked_for_ = action;
    auto checking = host_keys_.check(host, [self, run] { return self && self->current(run); });
    const QString refused = co_await checking;
    if (!self || !current(run))
        co_return QStringLiteral("The arm changed");
    co_return refused;
}

// Returns an empty string on success and otherwise the text to show. Once the session is open, a
// failed step fills failure instead of returning, which skips the later steps but still reaches
// the close below.
QCoro::Task<QString> MeshObstacleSettingsModule::upload_mesh(quint64 run)
{
    const QPointer<MeshObstacleSettingsModule> self(this);
    if (path_.isEmpty())
        co_return QStringLiteral("No loaded mesh file");
    // Copied before the first wait, so a file opened in the meantime does not change what is sent.
    const QString local = path_;
    const QString address = host();
    auto checking = check_host_key(address, Action::Apply, run);
    if (const QString refused = co_await checking; !refused.isEmpty())
        co_return refused;
    if (!self || !current(run))
        co_return QStringLiteral("The arm changed");
    QString error;
    auto session = onboard::OnboardComputerSession::from_settings(this, address, error);
    if (!session)
        co_return QStringLiteral("Unable to establish ssh connection %1").arg(error);
    auto opening = session->open();
    onboard::SessionResult result = co_await opening;
    if (result.dropped || !self || !current(run))
        co_return QStringLiteral("The arm changed");
    QString failure;
    if (!result.ok()) {
        log()->warn("{}", result.error.toStdString());
        failure = QStringLiteral("Unable to establish ssh connection to %1").arg(address);
    }
    if (failure.isEmpty()) {
        auto making = session->run_command(QStringLiteral("mkdir %1").arg(QLatin1String(REMOTE_FOLDER)));
        const onboard::CommandResult made = co_await making;
        if (made.dropped || !self || !current(run))
            co_return QStringLiteral("The arm changed");
        if (!made.ok())
            failure = QStringLiteral("Unable to make %1 on %2").arg(QLatin1String(REMOTE_FOLDER), address);
    }
    if (failure.isEmpty()) {
        co_await pause_for(mkdir_pause);
        if (!self || !current(run))
            co_return QStringLiteral("The arm changed");
        auto sending = session->upload(local.toStdString(), QString::fromLatin1(MeshVisualisationManager::REMOTE_MESH_PATH));
        result = co_await sending;
        if (result.dropped || !self || !current(run))
            co_return QStringLiteral("The arm changed");
        if (!result.ok())
            failure = QStringLiteral("Unable to upload mesh: %1").arg(result.error);
    }
    auto closing = session->close();
    co_await closing;
    if (!failure.isEmpty())
        co_return failure;
    if (self && current(run))
        set_status(QStringLiteral("Successfully uploaded mesh"));
    // The caller still has to write the parameters and the identifier, so busy_ stays set.
    co_return QString();
}

// Answers the open question and repeats the action that raised it. The run that asked has ended
// and cleared busy_, so the repeat is a complete new run: an apply reads the pose and the path
// afresh, including edits made while the question was open.
QCoro::Task<bool> MeshObstacleSettingsModule::confirm_host_key()
{
    if (!host_keys_.asking())
        co_return false;
    const QPointer<MeshObstacleSettingsModule> self(this);
    const quint64 run = run_;
    // Copied before the wait because another check_host_key call can overwrite asked_for_
    // meanwhile.
    const Action action = asked_for_;
    auto trusting = host_keys_.confirm();
    const QString refused = co_await trusting;
    if (!self || !current(run))
        co_return false;
    if (!refused.isEmpty()) {
        show_for_a_while(refused, outcome_time);
        co_return false;
    }
    if (action == Action::Apply) {
        auto again = apply_to_arm();
        co_return co_await again;
    }
    auto again = load_from_arm();
    co_return co_await again;
}

// --- Apply and load ------------------------------------------------------------------------------

std::optional<MeshObstacleSettingsModule::Run> MeshObstacleSettingsModule::begin_run(const QString &status)
{
    MeshVisualisationManager *manager = display();
    VOZO2 *board = compute_board();
    // Nothing has been changed yet at this point, so a caller that gets nullopt can simply return
    // without calling finish.
    if (busy_ || !manager || !board)
        return std::nullopt;
    set_busy(true);
    passing_.stop();
    set_status(status);
    // The board's echoes of what the run writes or reads start no load of the display's own.
    return Run{run_, manager, board, manager->hold_updates()};
}

// Order on the arm: the file is uploaded first, then the pose and type are written, then the
// identifier, and save comes last, so a failure on the way ends the run before the settings are
// saved. Without a usable connection the upload is skipped if the arm already names the same file.
QCoro::Task<bool> MeshObstacleSettingsModule::apply_to_arm()
{
    const QPointer<MeshObstacleSettingsModule> self(this);
    set_flashing(false);
    // Keeps the hold on display updates in the coroutine frame, so it lasts until this coroutine
    // ends, whichever way it returns.
    std::optional<Run> started = begin_run(QStringLiteral("Applying"));
    if (!started)
        co_return false;
    const quint64 run = started->id;
    MeshVisualisationManager *manager = started->manager;
    const QPointer<VOZO2> board = started->board;

    // Pose values are computed before the first wait, so edits during the run are not written. The
    // position is scaled as in copy_pose (0.25 becomes 250), and the roll, pitch and yaw angles
    // are turned into a rotation vector for the board.
    const auto &p = manager->position();
    const std::array<double, 3> position{p[0] * 1000.0, p[1] * 1000.0, p[2] * 1000.0};
    const scene3d::Angles rv = MeshVisualisationManager::rotation_vector_from_rpy(manager->orientation());
    const std::array<double, 3> rotation{rv[0], rv[1], rv[2]};
    const std::array<double, 3> scale{manager->scale()[0], manager->scale()[1], manager->scale()[2]};

    // Without a file, applying means removing: the type NO_MESH is written with the current pose
    // and then saved. The run reports false even when this works, as true is kept for a mesh that
    // was applied.
    if (path_.isEmpty()) {
        set_status(QStringLiteral("No Loaded Mesh. Removing mesh"));
        auto removing = board->set_mesh_obstacle(0, double(MeshType::NO_MESH), position, rotation, scale);
        const std::optional<bool> removed = co_await removing;
        if (!self || !current(run) || !board)
            co_return false;
        QString outcome = QStringLiteral("No Loaded Mesh. Removing mesh");
        if (!removed.value_or(false))
            outcome = QStringLiteral("Unable to remove the mesh from the arm");
        else if (!board->save())
            outcome = QStringLiteral("Unable to save the mesh settings on the arm");
        auto ending = finish(outcome, false, run);
        co_return co_await ending;
    }
    const QString path = path_;
    if (!QFileInfo::exists(path)) {
        auto ending = finish(QStringLiteral("Cannot Find Mesh"), false, run);
        co_return co_await ending;
    }
    // Read before the connection check, because the identifier decides what happens when that
    // check fails. A missing answer does not end the run while an upload is possible.
    auto reading = board->get_mesh_obstacle_uid(0);
    const std::optional<QByteArray> arm_uid = co_await reading;
    if (!self || !current(run) || !board)
        co_return false;
    const std::optional<QByteArray> file_uid = MeshVisualisationManager::get_uid_from_file(path);
    if (!file_uid) {
        auto ending = finish(QStringLiteral("Cannot Find Mesh"), false, run);
        co_return co_await ending;
    }
    set_status(QStringLiteral("Checking Connection"));
    auto checking = manager->is_valid_compute_connection();
    const auto [valid, check_text] = co_await checking;
    if (!self || !current(run) || !board)
        co_return false;
    if (!valid) {
        log()->info("No mesh upload: {}", check_text.toStdString());
        // Changing the pose alone is allowed when the arm's identifier equals the file's. An
        // unread identifier counts as different, since the arm might then be given a pose meant
        // for another mesh.
        if (!arm_uid || *arm_uid != *file_uid) {
            auto ending = finish(QStringLiteral("Unable to Connect to ZO2. Connect Via ZO2"), false, run);
            co_return co_await ending;
        }
        // The arm already holds this file: only its pose changes.
        set_status(QStringLiteral("Unable to Connect to ZO2."));
        co_await pause_for(note_time);
        if (!self || !current(run) || !board)
            co_return false;
        set_status(QStringLiteral("Applying without mesh upload"));
    } else {
        set_status(QStringLiteral("Uploading Mesh to Arm"));
        auto uploading = upload_mesh(run);
        const QString failure = co_await uploading;
        if (!self || !current(run) || !board)
            co_return false;
        if (!failure.isEmpty()) {
            if (host_keys_.asking()) {
                // Waits for the operator: the question stays until answered.
                set_busy(false);
                update_status();
                co_return false;
            }
            auto ending = finish(failure, false, run);
            co_return co_await ending;
        }
    }

    set_status(QStringLiteral("Applying Parameters"));
    auto writing = board->set_mesh_obstacle(0, double(MeshType::STL_MESH), position, rotation, scale);
    const std::optional<bool> written = co_await writing;
    if (!self || !current(run) || !board)
        co_return false;
    if (!written.value_or(false)) {
        auto ending = finish(QStringLiteral("Unable to write the mesh parameters to the arm"), false, run);
        co_return co_await ending;
    }
    // Written after the upload, so the arm does not name this file before it has received it.
    auto naming = board->set_mesh_uid(0, *file_uid);
    const bool named = co_await naming;
    if (!self || !current(run) || !board)
        co_return false;
    if (!named) {
        auto ending = finish(QStringLiteral("Unable to write the mesh identifier to the arm"), false, run);
        co_return co_await ending;
    }
    if (!board->save()) {
        auto ending = finish(QStringLiteral("Unable to save the mesh settings on the arm"), false, run);
        co_return co_await ending;
    }

    set_status(QStringLiteral("Copying to Cache"));
    const auto cache = MeshVisualisationManager::cache_mesh_folder_path();
    const QFileInfo info(path);
    // Stays false when there is no cache folder or the file has vanished since the upload, and the
    // run then reports the cache failure although the arm is already saved. Cached files are named
    // by identifier plus suffix, so an identifier printed as ab12 from boat.stl gives ab12.stl.
    // copy_file fails if both paths are the same file, which is why that case counts as copied.
    bool copied = false;
    if (cache && info.exists()) {
        const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
        const std::filesystem::path target =
            *cache / (MeshVisualisationManager::get_uid_str(*file_uid) + suffix).toStdString();
        const std::filesystem::path source = path.toStdString();
        std::error_code error;
        // The file may be the cached one already.
        if (std::filesystem::exists(target) && std::filesystem::equivalent(source, target, error))
            copied = true;
        else
            copied = std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                                                error);
        if (!copied)
            log()->error("Cannot copy {} to {}: {}", source.string(), target.string(), error.message());
    }
    if (!copied) {
        auto ending = finish(QStringLiteral("Cannot Copy to Cache"), false, run);
        co_return co_await ending;
    }
    auto ending = finish(QStringLiteral("Successfully Applied Mesh to Arm"), true, run);
    co_return co_await ending;
}

// Reads identifier and parameters from the board, fetches the file, and shows it only if it
// matches that identifier. The pose is applied last, because place_from_parameters needs the
// fetched mesh to be the one displayed.
QCoro::Task<bool> MeshObstacleSettingsModule::load_from_arm()
{
    const QPointer<MeshObstacleSettingsModule> self(this);
    std::optional<Run> started = begin_run(QStringLiteral("Loading Mesh from arm"));
    if (!started)
        co_return false;
    const quint64 run = started->id;
    MeshVisualisationManager *manager = started->manager;
    const QPointer<VOZO2> board = started->board;
    auto checking = manager->is_valid_compute_connection();
    const auto [valid, check_text] = co_await checking;
    if (!self || !current(run) || !board)
        co_return false;
    auto reading_uid = board->get_mesh_obstacle_uid(0);
    const std::optional<QByteArray> arm_uid = co_await reading_uid;
    if (!self || !current(run) || !board)
        co_return false;
    auto reading = board->get_mesh_obstacle(0);
    const std::optional<FloatValues> params = co_await reading;
    if (!self || !current(run) || !board)
        co_return false;
    if (!arm_uid || !params || params->size() < PARAMETER_COUNT) {
        auto ending = finish(QStringLiteral("Cannot read parameters from arm"), false, run);
        co_return co_await ending;
    }
    // The first value tells the kind of mesh. The connection result is tested last, so an arm with
    // no mesh enabled says so even when the computer cannot be reached.
    const double type = (*params)[0];
    QString quiet;
    if (type == double(MeshType::NO_MESH))
        quiet = QStringLiteral("Mesh on arm not enabled");
    else if (type == double(MeshType::OBJ_MESH))
        quiet = QStringLiteral("OBJ Mesh on arm not supported");
    else if (type != double(MeshType::STL_MESH))
        quiet = QStringLiteral("Cannot read parameters from arm");
    else if (!valid)
        quiet = QStringLiteral("Could not connect to zo2.");
    if (!quiet.isEmpty()) {
        log()->info("No mesh loaded from the arm: {} ({})", quiet.toStdString(), check_text.toStdString());
        auto ending = finish(quiet, false, run);
        co_return co_await ending;
    }
    const QString address = host();
    auto key_check = check_host_key(address, Action::Load, run);
    const QString refused = co_await key_check;
    if (!self || !current(run))
        co_return false;
    if (!refused.isEmpty()) {
        // An open question must outlast this run, so busy_ is cleared directly: finish would show
        // the refusal for a while first, and confirm_host_key could not start a new run during
        // that time.
        if (host_keys_.asking()) {
            set_busy(false);
            update_status();
            co_return false;
        }
        auto ending = finish(refused, false, run);
        co_return co_await ending;
    }
    auto fetching = MeshVisualisationManager::fetch_remote_mesh(this, address);
    MeshVisualisationManager::FetchedMesh fetched = co_await fetching;
    if (fetched.dropped || !self || !current(run))
        co_return false;
    if (!fetched.ok()) {
        log()->warn("The arm's mesh was not fetched: {}", fetched.error.toStdString());
        auto ending = finish(QStringLiteral("Could not fetch the mesh from the arm"), false, run);
        co_return co_await ending;
    }
    // The fetched identifier may be shorter than the one on the arm, and then only the leading
    // bytes count: 4 fetched bytes are compared with the first 4 of 16. An arm identifier shorter
    // than the fetched one is a mismatch.
    if (fetched.uid != arm_uid->left(fetched.uid.size()) || arm_uid->size() < fetched.uid.size()) {
        // Not the file the arm names: neither kept nor shown as the arm's mesh.
        const QString text = QStringLiteral("The arm's mesh file is %1 but the arm names %2: it is not used")
                                 .arg(MeshVisualisationManager::get_uid_str(fetched.uid),
                                      MeshVisualisationManager::get_uid_str(*arm_uid));
        log()->warn("{}", text.toStdString());
        auto ending = finish(text, false, run);
        co_return co_await ending;
    }
    QString keep_error;
    const auto cached = MeshVisualisationManager::keep_in_cache(fetched, keep_error);
    if (!cached) {
        log()->error("{}", keep_error.toStdString());
        auto ending = finish(QStringLiteral("Cannot Copy to Cache"), false, run);
        co_return co_await ending;
    }
    // Shows the cached copy and makes it path_, so a later apply works from the cached file. run_
    // does not change, so the call passes the same current() test as this run.
    auto opening = open_mesh_file(QString::fromStdString(cached->string()));
    const bool shown = co_await opening;
    if (!self || !current(run))
        co_return false;
    // The reason is already displayed with its own timer, and finish would replace it, so only
    // busy_ is released.
    if (!shown) {
        // open_mesh_file said why.
        set_busy(false);
        co_return false;
    }
    manager = display();
    if (manager)
        manager->place_from_parameters(*params);
    // Opening the file has set the mark, and placing the mesh can set it again through the
    // manager's signals. What is shown now came from the arm, so the mark is cleared after both.
    set_flashing(false);
    auto ending = finish(QStringLiteral("Loaded Obstacle From arm"), true, run);
    co_return co_await ending;
}

// --- Operator actions ----------------------------------------------------------------------------

void MeshObstacleSettingsModule::open_file()
{
    // The lambda captures nothing and takes the pointer as a parameter, because captures would die
    // with the lambda while the coroutine is still waiting. The module can be destroyed while the
    // dialog is open, hence the QPointer and the test after the wait.
    start(
        [](QPointer<MeshObstacleSettingsModule> self) -> QCoro::Task<> {
            auto choose = file_chooser()(self.data());
            const std::optional<QString> path = co_await choose;
            if (self)
                co_await self->open_mesh_file(path);
        }(QPointer<MeshObstacleSettingsModule>(this)),
        "open mesh file");
}

void MeshObstacleSettingsModule::apply()
{
    // Tested before the coroutine starts, because apply_to_arm clears the flashing mark before
    // begin_run looks at busy_. A press during a run therefore leaves the mark as it is.
    if (busy_)
        return;
    start([](MeshObstacleSettingsModule *self) -> QCoro::Task<> { co_await self->apply_to_arm(); }(this),
          "apply mesh obstacle");
}

void MeshObstacleSettingsModule::load()
{
    if (busy_)
        return;
    start([](MeshObstacleSettingsModule *self) -> QCoro::Task<> { co_await self->load_from_arm(); }(this),
          "load mesh obstacle");
}

// busy_ is not checked here: confirm_host_key returns at once when no question is open, and the
// action it repeats is checked by begin_run.
void MeshObstacleSettingsModule::trust_host_key()
{
    start([](MeshObstacleSettingsModule *self) -> QCoro::Task<> { co_await self->confirm_host_key(); }(this),
          "trust host key");
}

void MeshObstacleSettingsModule::refuse_host_key()
{
    // An empty text leaves the present status untouched.
    const QString text = host_keys_.refuse();
    if (!text.isEmpty())
        show_for_a_while(text, outcome_time);
}
