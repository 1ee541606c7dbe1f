/*
 * Keeps the mesh obstacle shown around an arm in step with what its compute board reports. A
 * report starts a chain of coroutines that takes a lock, reads the identifier and parameters,
 * downloads the file, moves it into the cache, builds a scene object from it and places it. Pose,
 * scale and view flags live in the manager and not in the mesh object, so they outlast a replaced
 * mesh and are applied again to the next one. The manager can be destroyed while a coroutine is
 * suspended, so a QPointer is tested before its members are used again.
 */
#include "manager/mesh_visualisation_manager.h"

#include "HC_Core/comm_type.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/update/onboard/ssh_session.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/devices/board_devices.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/scene3d/rotation.h"
#include "visualisation/scene3d/stl_reader.h"
#include "visualisation/widgets/vis_widget.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryFile>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("manager.mesh_visualisation_manager");
    return logger;
}

// The values by index: 0 is the mesh type, 1 to 3 the position, 4 to 6 the rotation vector, 7 to 9
// the scale.
constexpr int PARAMETER_COUNT = 10;

// An empty list passes, so callers must check the size as well.
bool all_finite(const std::vector<double> &values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Suspends the calling coroutine and leaves the event loop running. The timer lives in the
// coroutine frame, so it exists until the wait is over.
QCoro::Task<> wait_for(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace

// --- MeshObstacleObject --------------------------------------------------------------------------

scene3d::Material MeshObstacleObject::default_material()
{
    // The fractions are 226, 77 and 48 out of 255.
    const QColor colour = QColor::fromRgbF(0.8862745098039215f, 0.30196078431372547f, 0.18823529411764706f);
    scene3d::Material m = scene3d::Material::coloured(colour, 0.35, MeshVisualisationManager::HIDDEN_TRANSPARENCY);
    return m;
}

MeshObstacleObject::MeshObstacleObject(QQuick3DNode *parent) : Object3D(parent), material_(default_material()) {}

QString MeshObstacleObject::load_stl(const QString &path)
{
    remove_mesh();
    // The bounded reader: a bad file gives an error and no mesh.
    scene3d::StlResult read = scene3d::read_stl(path);
    if (!read.mesh)
        return read.error;
    // An indexed mesh has three indices per triangle, an unindexed one three vertices. 36 indices
    // give 12 triangles, and so do 36 vertices without indices.
    triangles_ = qsizetype(read.mesh->indices.empty() ? read.mesh->vertex_count() / 3 : read.mesh->indices.size() / 3);
    mesh_ = std::make_unique<scene3d::Mesh>(*read.mesh, material_);
    // The scene gets a plain pointer while mesh_ keeps ownership, which is why remove_mesh takes
    // the mesh out before destroying it.
    add(mesh_.get());
    return {};
}

void MeshObstacleObject::load_obj(const QString &path)
{
    (void)path;
    remove_mesh();
}

void MeshObstacleObject::remove_mesh()
{
    if (mesh_)
        remove_object(mesh_.get());
    mesh_.reset();
    triangles_ = 0;
}

void MeshObstacleObject::set_transparency(double transparency)
{
    // Stored even without a mesh, because load_stl builds the next mesh from material_.
    material_.transparency = transparency;
    if (mesh_)
        mesh_->set_own_material(material_);
}

std::optional<scene3d::Angles> MeshObstacleObject::get_mesh_scale() const
{
    if (!mesh_)
        return std::nullopt;
    return mesh_->scale3();
}

void MeshObstacleObject::set_mesh_scale(double x, double y, double z)
{
    // Without a mesh the scale is not remembered here. The manager keeps its own copy and applies
    // it after a load.
    if (mesh_)
        mesh_->set_scale(x, y, z);
}

std::optional<qsizetype> MeshObstacleObject::get_triangle_count() const
{
    // An empty result means no mesh, which is different from a mesh with zero triangles.
    if (!mesh_)
        return std::nullopt;
    return triangles_;
}

// --- MeshVisualisationManager ------------------------------------------------------------------

MeshVisualisationManager::MeshVisualisationManager(ProductArm &product, Device &compute_board)
    : product_(&product), board_(dynamic_cast<VOZO2 *>(&compute_board))
{
    // Without this kind of board nothing is bound and reports are ignored, but local files can
    // still be loaded and shown.
    if (!board_) {
        log()->error("{} has no compute board for a mesh obstacle", product.product_name().toStdString());
        return;
    }
    // Both keys lead to one handler, as either the placement or the file may have changed. When
    // both arrive together, the first takes the lock and the second is dropped. The callbacks hold
    // a plain `this`, so the destructor has to unbind them with these tokens.
    params_token_ = board_->persistent_request_bind("mesh_obstacle_00", [this] { on_mesh_obstacle_parameters(); });
    uid_token_ = board_->persistent_request_bind("mesh_obstacle_uid_00", [this] { on_mesh_obstacle_parameters(); });
}

MeshVisualisationManager::~MeshVisualisationManager()
{
    if (board_) {
        board_->persistent_request_unbind("mesh_obstacle_00", params_token_);
        board_->persistent_request_unbind("mesh_obstacle_uid_00", uid_token_);
    }
    // The gizmo and the mesh hang under the arm's attachment object, so they leave the scene
    // before the members that own them are destroyed.
    if (edit_arrows_)
        edit_arrows_->setParentItem(nullptr);
    if (mesh_obstacle_)
        mesh_obstacle_->setParentItem(nullptr);
}

void MeshVisualisationManager::install()
{
    // Registers a maker that returns the interface type, so its callers need not know this class.
    line_managers::makers().mesh_vis_manager = [](ProductArm &arm, Device &board) {
        return std::unique_ptr<line_managers::MeshVisualisationManager>(new MeshVisualisationManager(arm, board));
    };
}

void MeshVisualisationManager::uninstall() { line_managers::makers().mesh_vis_manager = nullptr; }

std::optional<std::filesystem::path> MeshVisualisationManager::cache_mesh_folder_path()
{
    const auto folder = loadsave::get_settings_file_path("mesh_obstacles");
    if (!folder)
        return std::nullopt;
    // With an error code a failure comes back as a value instead of an exception. A folder that
    // already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
        log()->error("Cannot make the mesh cache {}: {}", folder->string(), error.message());
        return std::nullopt;
    }
    return folder;
}

QString MeshVisualisationManager::get_uid_str(const QByteArray &uid)
{
    // The bytes 0x0A 0xFF become "0AFF".
    return QString::fromLatin1(uid.toHex()).toUpper();
}

std::optional<QByteArray> MeshVisualisationManager::get_uid_from_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the open file to its end through the hash, so the whole mesh never has to sit in
    // memory.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().left(4);
}

VisArm *MeshVisualisationManager::vis_arm() const
{
    // Null without a product, without a visualisation, or when the visualisation is of another
    // type.
    return product_ ? dynamic_cast<VisArm *>(product_->visualisation.get()) : nullptr;
}

scene3d::Object3D *MeshVisualisationManager::attachment_object() const
{
    VisArm *arm = vis_arm();
    return arm ? arm->get_attachment_object() : nullptr;
}

void MeshVisualisationManager::on_mesh_obstacle_parameters()
{
    // A report that arrives during a load or a hold is dropped, not queued.
    if (update_lock() || !product_ || !board_)
        return;
    CommConnection *connection = product_->connection();
    if (!connection || !connection->connected())
        return;
    // Passed to the coroutine as a parameter, not captured: parameters are copied into the
    // coroutine frame, while captures would vanish with the lambda object at the end of this
    // statement.
    const QPointer<MeshVisualisationManager> alive(this);
    // A background load: its failure is logged, never the end of the program.
    [](QPointer<MeshVisualisationManager> self) -> QCoro::Task<> {
        try {
            auto load = self->load_mesh_from_arm();
            co_await load;
        } catch (const std::exception &e) {
            log()->error("The mesh obstacle load failed: {}", e.what());
            // An exception skips the usual unlocking, and a lock left set would turn away every
            // later report.
            if (self)
                self->update_lock_ = false;
        }
    }(alive);
}

// Static and free of manager members, so it can finish after the manager is gone. Failures come
// back in the result's `error` or `dropped`, and `host` is taken by value to last across the
// suspensions.
QCoro::Task<MeshVisualisationManager::FetchedMesh> MeshVisualisationManager::fetch_remote_mesh(QObject *owner,
                                                                                              QString host)
{
    FetchedMesh fetched;
    const auto cache = cache_mesh_folder_path();
    if (!cache) {
        fetched.error = QStringLiteral("There is no mesh cache folder");
        co_return fetched;
    }
    QString error;
    auto session = onboard::OnboardComputerSession::from_settings(owner, host, error);
    if (!session) {
        fetched.error = error;
        co_return fetched;
    }
    // A file of this load's own: a second arm loading at the same time gets another.
    auto temp = std::make_unique<QTemporaryFile>(QString::fromStdString((*cache / "temp_mesh_XXXXXX.stl").string()));
    // The file gets its unique name and exists on disk only once it is opened.
    if (!temp->open()) {
        fetched.error = QStringLiteral("Cannot make a file in %1: %2")
                            .arg(QString::fromStdString(cache->string()), temp->errorString());
        co_return fetched;
    }
    // Closing keeps the file on disk for the download to fill. It is deleted with the
    // QTemporaryFile object, so each early return below also cleans up.
    temp->close();
    const std::filesystem::path temp_path = temp->fileName().toStdString();

    auto opening = session->open();
    // One result serves both steps: the download runs only after a successful login, and what
    // remains is the outcome of the last step tried.
    onboard::SessionResult result = co_await opening;
    if (result.ok()) {
        // Bounded while it arrives: a mesh larger than the STL reader takes is never written whole.
        auto download = session->download(QString::fromLatin1(REMOTE_MESH_PATH), temp_path, {},
                                          qint64(scene3d::STL_MAX_FILE_BYTES));
        result = co_await download;
    }
    // The session is closed after a failed login or download too, but left alone when the owner
    // has gone. The outcome of closing does not change the result.
    if (!result.dropped) {
        auto closing = session->close();
        co_await closing;
    }
    fetched.dropped = result.dropped;
    if (!result.ok()) {
        fetched.error = result.error;
        co_return fetched;
    }
    const auto file_uid = get_uid_from_file(temp->fileName());
    if (!file_uid) {
        fetched.error = QStringLiteral("Cannot read the downloaded mesh %1").arg(temp->fileName());
        co_return fetched;
    }
    fetched.uid = *file_uid;
    // Handed over only on full success, so a failed fetch carries no file.
    fetched.file = std::move(temp);
    co_return fetched;
}

std::optional<std::filesystem::path> MeshVisualisationManager::keep_in_cache(FetchedMesh &fetched, QString &error)
{
    const auto cache = cache_mesh_folder_path();
    if (!fetched.file || !cache) {
        error = QStringLiteral("There is no mesh to keep in the cache");
        return std::nullopt;
    }
    const std::filesystem::path from = fetched.file->fileName().toStdString();
    // A digest starting 1A 2B 3C 4D gives "1A2B3C4D.stl", so the same content always lands on the
    // same name.
    const std::filesystem::path cached = *cache / (get_uid_str(fetched.uid).toStdString() + ".stl");
    std::error_code rename_error;
    // Source and target share one folder, so this is a plain rename that replaces an existing
    // file. On failure the temporary file still belongs to `fetched` and is deleted with it.
    std::filesystem::rename(from, cached, rename_error);
    if (rename_error) {
        error = QStringLiteral("Cannot store the mesh as %1: %2")
                    .arg(QString::fromStdString(cached.string()), QString::fromStdString(rename_error.message()));
        return std::nullopt;
    }
    // The file now belongs to the cache, so the temporary file object must not try to remove it
    // when it is destroyed on the next line.
    fetched.file->setAutoRemove(false);
    fetched.file.reset();
    return cached;
}

MeshVisualisationManager::UpdateHold::UpdateHold(MeshVisualisationManager *manager) : manager_(manager)
{
    // Holds are counted, so they may overlap: with two taken, updates stay blocked until both are
    // released.
    if (manager_)
        ++manager_->holds_;
}

MeshVisualisationManager::UpdateHold::UpdateHold(UpdateHold &&other) noexcept : manager_(other.manager_)
{
    // The count moves along with the pointer. Without clearing the source, one hold would be
    // subtracted twice.
    other.manager_ = nullptr;
}

MeshVisualisationManager::UpdateHold &MeshVisualisationManager::UpdateHold::operator=(UpdateHold &&other) noexcept
{
    // Assigning a hold to itself would otherwise release it and lose the count.
    if (this != &other) {
        release();
        manager_ = other.manager_;
        other.manager_ = nullptr;
    }
    return *this;
}

void MeshVisualisationManager::UpdateHold::release()
{
    // The QPointer is null once the manager is destroyed, so a hold may outlive it. Clearing the
    // pointer makes a second release, such as the destructor's, do nothing.
    if (manager_)
        --manager_->holds_;
    manager_ = nullptr;
}

QCoro::Task<std::pair<bool, QString>> MeshVisualisationManager::is_valid_compute_connection()
{
    CommConnection *connection = product_ ? product_->connection() : nullptr;
    if (!connection || connection->type() != CommType::UDP)
        co_return std::pair{false, QStringLiteral("Invalid Connection Type")};
    // Copied before the await, since the connection may have changed by the time the answer
    // arrives.
    const QString socket_ip = connection->socket_ip;
    auto *arm = dynamic_cast<ProductArmWithBaseComms *>(product_);
    auto *comms = arm ? dynamic_cast<BaseCommsDevice *>(arm->base_comms_device()) : nullptr;
    if (!comms)
        co_return std::pair{false, QStringLiteral("Couldn't read IP Address")};
    const QPointer<MeshVisualisationManager> alive(this);
    const std::optional<QString> ip = co_await comms->get_ip_address();
    if (!alive || !ip)
        co_return std::pair{false, QStringLiteral("Couldn't read IP Address")};
    // The download goes to the connection's address, so that address has to match the one the base
    // comms device gives.
    if (*ip != socket_ip)
        co_return std::pair{false, QStringLiteral("Ensure you are connected via the ZO2 IP")};
    co_return std::pair{true, QStringLiteral("Valid Connection")};
}

QCoro::Task<bool> MeshVisualisationManager::load_mesh_from_arm()
{
    if (update_lock())
        co_return false;
    // Set before the first suspension, so a second report handled by the event loop already finds
    // the lock taken.
    update_lock_ = true;
    const QPointer<MeshVisualisationManager> alive(this);
    auto load = run_load();
    const bool ok = co_await load;
    // Sent after run_load has returned, so a successful load is announced only after the settling
    // pause. A call turned away by the lock sends no signal.
    if (alive)
        emit load_finished(ok);
    co_return ok;
}

// Hands `result` back unchanged, so a caller can await this as its last step. Loads that fail to
// read, fetch or build the mesh unlock at once instead, without the pause.
QCoro::Task<bool> MeshVisualisationManager::settle_and_unlock(bool result)
{
    const QPointer<MeshVisualisationManager> alive(this);
    co_await wait_for(settle_wait);
    if (alive)
        update_lock_ = false;
    co_return result;
}

// Expects the lock to be held already by load_mesh_from_arm. The connection check runs first, but
// its answer is used only after the board's values have been read and found usable.
QCoro::Task<bool> MeshVisualisationManager::run_load()
{
    const QPointer<MeshVisualisationManager> alive(this);
    const QString arm_name = product_->product_name();
    auto check = is_valid_compute_connection();
    const auto [valid, check_text] = co_await check;
    // Tested after each await that is followed by use of board_ or product_, as both are members
    // of an object that may be gone.
    if (!alive)
        co_return false;
    const std::optional<QByteArray> uid = co_await board_->get_mesh_obstacle_uid(0);
    if (!alive)
        co_return false;
    const std::optional<FloatValues> params = co_await board_->get_mesh_obstacle(0);
    if (!alive)
        co_return false;
    if (!uid || !params) {
        log()->warn("{}: the mesh obstacle's {} could not be read", arm_name.toStdString(),
                    !uid ? "identifier" : "parameters");
        update_lock_ = false;
        co_return false;
    }
    const FloatValues &p = *params;
    // A board without a mesh may well report no scale: the scale is checked for STL meshes only.
    const bool stl = p.size() >= size_t(PARAMETER_COUNT) && p[0] == double(MeshType::STL_MESH);
    // The size is tested first so that the indices exist. Nine values are refused, a scale of 0 is
    // refused for an STL mesh, and a scale of 0 with the no-mesh type passes.
    if (p.size() < size_t(PARAMETER_COUNT) || !all_finite(p) || (stl && (p[7] <= 0 || p[8] <= 0 || p[9] <= 0))) {
        log()->warn("{}: mesh obstacle parameters [{}] place no mesh (ten finite values with a positive scale are "
                    "needed)",
                    arm_name.toStdString(), fmt::join(p, ", "));
        update_lock_ = false;
        co_return false;
    }
    // Kept as a double and compared exactly, so a fractional value matches no type and ends in the
    // unknown type branch.
    const double type = p[0];
    if (!valid) {
        // The computer cannot be reached over this connection: the shown mesh stays.
        log()->warn("{}: no mesh obstacle download: {}", arm_name.toStdString(), check_text.toStdString());
        {
            auto settle = settle_and_unlock(false);
            const bool settled = co_await settle;
            co_return settled;
        }
    }
    if (type == double(MeshType::NO_MESH)) {
        // The board holds no mesh (any more): none is shown.
        remove_mesh_obstacle();
        {
            auto settle = settle_and_unlock(true);
            const bool settled = co_await settle;
            co_return settled;
        }
    }
    // Nothing is downloaded for this type and the shown mesh stays, yet the load counts as
    // complete.
    if (type == double(MeshType::OBJ_MESH))
        {
            auto settle = settle_and_unlock(true);
            const bool settled = co_await settle;
            co_return settled;
        }
    if (type != double(MeshType::STL_MESH)) {
        log()->warn("{}: unknown mesh type {}", arm_name.toStdString(), type);
        update_lock_ = false;
        co_return false;
    }

    // The connection is looked up again because it may have gone during the awaits. The host is
    // then empty.
    const QString host = product_->connection() ? product_->connection()->socket_ip : QString();
    auto fetch = fetch_remote_mesh(this, host);
    FetchedMesh fetched = co_await fetch;
    if (!alive || fetched.dropped)
        co_return false;
    if (!fetched.ok()) {
        // The temporary file goes with `fetched`; the shown mesh and the cache stay as they were.
        log()->error("{}: the mesh obstacle was not loaded: {}", arm_name.toStdString(), fetched.error.toStdString());
        update_lock_ = false;
        co_return false;
    }
    // A mismatch is only logged and the load goes on. Just the leading bytes present in both are
    // compared, and the cache name comes from the file's own digest, not from the board's
    // identifier.
    if (fetched.uid != uid->left(fetched.uid.size()))
        log()->warn("{}: the downloaded mesh's digest begins {}, the arm names {}", arm_name.toStdString(),
                    get_uid_str(fetched.uid).toStdString(), get_uid_str(*uid).toStdString());
    QString keep_error;
    const auto cached = keep_in_cache(fetched, keep_error);
    if (!cached) {
        log()->error("{}", keep_error.toStdString());
        update_lock_ = false;
        co_return false;
    }
    // Loading removes the old mesh first, so unlike a failed download, a failure here leaves no
    // mesh shown.
    if (const QString load_error = load_mesh_from_file(QString::fromStdString(cached->string()));
        !load_error.isEmpty()) {
        log()->error("{}: {}", arm_name.toStdString(), load_error.toStdString());
        update_lock_ = false;
        co_return false;
    }
    place_from_parameters(p);
    auto settle = settle_and_unlock(true);
    const bool ok = co_await settle;
    // Viewing is switched on only after the pause. A mesh that replaces a visible one is already
    // shown during it.
    if (alive)
        view_mesh();
    co_return ok;
}

scene3d::Angles MeshVisualisationManager::rpy_from_rotation_vector(const scene3d::Angles &rotation_vector)
{
    // The vector's direction is the axis and its length the angle. (0, 0, 1.5708) has length
    // 1.5708 about z, which is a yaw of 90 degrees.
    const Eigen::Vector3d v(rotation_vector[0], rotation_vector[1], rotation_vector[2]);
    const double angle = v.norm();
    // A zero vector has no direction, and dividing by its length would give NaN, so it is taken as
    // no rotation.
    const Eigen::Matrix3d r =
        angle > 0 ? Eigen::AngleAxisd(angle, v / angle).toRotationMatrix() : Eigen::Matrix3d::Identity();
    return scene3d::rpy_from_matrix(r);
}

scene3d::Angles MeshVisualisationManager::rotation_vector_from_rpy(const scene3d::Angles &rpy_deg)
{
    // Eigen returns an angle from 0 to pi, so a vector need not survive the round trip unchanged:
    // a yaw of 270 degrees comes back as pi/2 about the negative z axis.
    const Eigen::AngleAxisd axis_angle(scene3d::matrix_from_rpy(rpy_deg));
    const Eigen::Vector3d v = axis_angle.axis() * axis_angle.angle();
    return {v.x(), v.y(), v.z()};
}

void MeshVisualisationManager::place_from_parameters(const std::vector<double> &p)
{
    if (p.size() < size_t(PARAMETER_COUNT))
        return;
    // Millimetres become metres: 250 gives 0.25.
    set_vis_mesh_position(p[1] * 0.001, p[2] * 0.001, p[3] * 0.001);
    const scene3d::Angles rpy = rpy_from_rotation_vector({p[4], p[5], p[6]});
    set_vis_mesh_orientation(rpy[0], rpy[1], rpy[2]);
    set_vis_mesh_scale(p[7], p[8], p[9]);
}

QString MeshVisualisationManager::load_mesh_from_file(const QString &path)
{
    // Noted before the old object goes, so that a replacement for a visible mesh is shown even
    // when neither view flag is set.
    const bool was_hung = mesh_obstacle_ && mesh_obstacle_->parentItem() && mesh_obstacle_->visible();
    if (mesh_obstacle_)
        mesh_obstacle_->setParentItem(nullptr);
    mesh_obstacle_.reset();
    if (!path.endsWith(QLatin1String(".stl"), Qt::CaseInsensitive))
        return QStringLiteral("%1 is no STL file: no mesh is shown").arg(path);
    auto object = std::make_unique<MeshObstacleObject>();
    if (QString error = object->load_stl(path); !error.isEmpty())
        return error;
    // Reached only after a good read. After a failure there is no mesh, while file_path_ still
    // names the last file that loaded.
    mesh_obstacle_ = std::move(object);
    // Loading the same path again sends no signal, even if the file's content has changed.
    if (file_path_ != path) {
        file_path_ = path;
        emit mesh_obstacle_file_path_changed();
    }
    // The new object starts without a pose, so it gets the one kept in the members.
    apply_pose();
    if (was_hung || view_mesh_enabled_ || view_mesh_collision_enabled_)
        hang_mesh(true);
    refresh_transparency();
    return {};
}

void MeshVisualisationManager::hang_mesh(bool on)
{
    if (!mesh_obstacle_)
        return;
    // Hung on the attachment object once, then shown and hidden.
    scene3d::Object3D *attachment = attachment_object();
    // Adding is skipped when the mesh already hangs there. Without an attachment object only the
    // visible flag changes.
    if (on && attachment && mesh_obstacle_->parentItem() != attachment)
        attachment->add(mesh_obstacle_.get());
    mesh_obstacle_->setVisible(on);
}

void MeshVisualisationManager::refresh_transparency()
{
    if (!mesh_obstacle_)
        return;
    // Editing wins over viewing, and viewing over the collision view. With both edit and view on
    // the value is 0.2, and it returns to 0.4 when editing ends.
    double t = HIDDEN_TRANSPARENCY;
    if (edit_mode_enabled_)
        t = EDIT_MODE_TRANSPARENCY;
    else if (view_mesh_enabled_)
        t = VIEW_TRANSPARENCY;
    else if (view_mesh_collision_enabled_)
        t = COLLISION_TRANSPARENCY;
    mesh_obstacle_->set_transparency(t);
}

void MeshVisualisationManager::view_mesh()
{
    view_mesh_enabled_ = true;
    hang_mesh(true);
    refresh_transparency();
}

void MeshVisualisationManager::hide_mesh()
{
    view_mesh_enabled_ = false;
    // Both views share one mesh object, so it stays visible while the other view still needs it.
    if (!view_mesh_collision_enabled_)
        hang_mesh(false);
    refresh_transparency();
}

void MeshVisualisationManager::view_mesh_collision()
{
    view_mesh_collision_enabled_ = true;
    hang_mesh(true);
    refresh_transparency();
}

void MeshVisualisationManager::hide_mesh_collision()
{
    view_mesh_collision_enabled_ = false;
    if (!view_mesh_enabled_)
        hang_mesh(false);
    refresh_transparency();
}

void MeshVisualisationManager::remove_mesh_obstacle()
{
    if (mesh_obstacle_)
        mesh_obstacle_->setParentItem(nullptr);
    // Pose, scale and view flags are kept, so a mesh loaded later appears in the same place.
    mesh_obstacle_.reset();
    // The collision marker is removed even when no mesh was shown.
    if (product_ && product_->kinematics() && product_->kinematics()->collision_detector)
        product_->kinematics()->collision_detector->remove_marker();
}

// Does nothing without a mesh, so the setters may be called before a load and their values take
// effect once one exists.
void MeshVisualisationManager::apply_pose()
{
    if (!mesh_obstacle_)
        return;
    mesh_obstacle_->set_position(position_);
    mesh_obstacle_->set_rotation_rpy(orientation_[0], orientation_[1], orientation_[2]);
    mesh_obstacle_->set_mesh_scale(scale_[0], scale_[1], scale_[2]);
}

void MeshVisualisationManager::set_vis_mesh_position(double x, double y, double z)
{
    // One bad coordinate refuses all three: the old position stays and no signal is sent.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return;
    position_ = {x, y, z};
    apply_pose();
    // The gizmo follows values set from outside, also while it is hidden.
    if (edit_arrows_)
        edit_arrows_->set_position(position_);
    emit position_changed();
}

void MeshVisualisationManager::set_vis_mesh_orientation(double roll, double pitch, double yaw)
{
    if (!std::isfinite(roll) || !std::isfinite(pitch) || !std::isfinite(yaw))
        return;
    orientation_ = {roll, pitch, yaw};
    apply_pose();
    if (edit_arrows_)
        edit_arrows_->set_rotation_rpy(roll, pitch, yaw);
    emit orientation_changed();
}

void MeshVisualisationManager::set_vis_mesh_scale(double x, double y, double z)
{
    // Written as !(x > 0) so that NaN is refused too, since comparisons with NaN are false.
    // Infinity passes that test and needs isfinite.
    if (!(x > 0) || !(y > 0) || !(z > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        log()->warn("A mesh scale of ({}, {}, {}) is refused", x, y, z);
        return;
    }
    scale_ = {x, y, z};
    apply_pose();
    emit scale_changed();
}

std::optional<scene3d::Angles> MeshVisualisationManager::get_vis_mesh_pos() const
{
    // Read from the shown object, so without a mesh there is no value, although position_ still
    // holds one.
    if (!mesh_obstacle_)
        return std::nullopt;
    return mesh_obstacle_->pos();
}

std::optional<scene3d::Angles> MeshVisualisationManager::get_vis_mesh_scale() const
{
    return mesh_obstacle_ ? mesh_obstacle_->get_mesh_scale() : std::nullopt;
}

std::optional<scene3d::Angles> MeshVisualisationManager::get_vis_mesh_rpy() const
{
    if (!mesh_obstacle_)
        return std::nullopt;
    return scene3d::rpy_from_rot(mesh_obstacle_->rot());
}

std::optional<qsizetype> MeshVisualisationManager::get_triangle_count() const
{
    return mesh_obstacle_ ? mesh_obstacle_->get_triangle_count() : std::nullopt;
}

void MeshVisualisationManager::enable_edit_mode()
{
    edit_mode_enabled_ = true;
    refresh_transparency();
    // The gizmo is built on first use and then kept. This manager owns it, so the `this` captured
    // by its callback stays valid for as long as the gizmo exists.
    if (!edit_arrows_) {
        VisArm *arm = vis_arm();
        VisWidget *view = arm ? arm->view() : nullptr;
        edit_arrows_ = std::make_unique<scene3d::MoveableAxis>(view ? view->object_dict() : nullptr, nullptr, true,
                                                               false);
        edit_arrows_->set_pose_callback(
            [this](const scene3d::Angles &position, const scene3d::Angles &rotation) { on_gizmo_moved(position, rotation); });
    }
    // Set on each call, so the gizmo starts at the mesh's current pose.
    edit_arrows_->set_position(position_);
    edit_arrows_->set_rotation_rpy(orientation_[0], orientation_[1], orientation_[2]);
    scene3d::Object3D *attachment = attachment_object();
    if (attachment && edit_arrows_->parentItem() != attachment)
        attachment->add(edit_arrows_.get());
    edit_arrows_->setVisible(true);
}

void MeshVisualisationManager::disable_edit_mode()
{
    edit_mode_enabled_ = false;
    refresh_transparency();
    if (edit_arrows_)
        edit_arrows_->setVisible(false);
}

// Writes the members directly, because the setters would push the pose back into the gizmo being
// dragged. The rotation is converted first, so orientation_ keeps holding roll, pitch and yaw.
void MeshVisualisationManager::on_gizmo_moved(const scene3d::Angles &position, const scene3d::Angles &rotation)
{
    position_ = position;
    orientation_ = scene3d::rpy_from_rot(rotation);
    apply_pose();
    emit position_changed();
    emit orientation_changed();
}
