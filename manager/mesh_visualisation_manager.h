#pragma once
// The mesh obstacle of a second- or third-line kinematics arm: an STL file on the arm's on-board
// computer plus the compute board's packets that say where it sits. Whenever the board reports new
// mesh parameters or a new identifier the file is fetched over SFTP into the cache folder (named
// by its digest), loaded and placed around the arm. The mesh setup module also loads local files,
// moves, turns and scales the shown mesh with a gizmo.
//
// Downloads: each lands in a temporary file of its own in the cache, so two arms loading at once
// never share a file; a failed or short transfer leaves the shown mesh and the cache as they were.
// Every way a load ends releases the lock, so the next change of the board's values tries again.
#include "products/line_managers.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/scene3d/object3d.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>
#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Device;
class ProductArm;
class VOZO2;
class VisArm;

namespace scene3d {
class MoveableAxis;
}

// The shown mesh: an object whose only child is the loaded STL mesh.
class MeshObstacleObject : public scene3d::Object3D {
    Q_OBJECT
public:
    static scene3d::Material default_material();

    explicit MeshObstacleObject(QQuick3DNode *parent = nullptr);

    scene3d::Mesh *mesh() const { return mesh_.get(); }
    // Replaces the mesh with the file's; empty on success, else why (the old mesh is then gone
    // too: the object shows nothing rather than a mesh that is not the file's).
    QString load_stl(const QString &path);
    // OBJ meshes are not shown: only takes the mesh away.
    void load_obj(const QString &path);
    void remove_mesh();
    void set_transparency(double transparency);
    double transparency() const { return material_.transparency; }
    std::optional<scene3d::Angles> get_mesh_scale() const;
    void set_mesh_scale(double x, double y, double z);
    std::optional<qsizetype> get_triangle_count() const;

private:
    std::unique_ptr<scene3d::Mesh> mesh_;
    qsizetype triangles_ = 0;
    scene3d::Material material_;
};

class MeshVisualisationManager : public QObject, public line_managers::MeshVisualisationManager {
    Q_OBJECT
public:
    static constexpr char REMOTE_MESH_PATH[] = "/home/morvic/mesh_obstacles/mesh_obstacle_00.stl";
    static constexpr double COLLISION_TRANSPARENCY = 0.4;
    static constexpr double EDIT_MODE_TRANSPARENCY = 0.2;
    static constexpr double VIEW_TRANSPARENCY = 0.4;
    static constexpr double HIDDEN_TRANSPARENCY = 0.99;
    // The pause a load from the arm keeps the lock after it ended (the board's values settle);
    // tests shorten it.
    static inline std::chrono::milliseconds settle_wait{4000};

    MeshVisualisationManager(ProductArm &product, Device &compute_board);
    ~MeshVisualisationManager() override;

    // The installed maker for the arms (and its removal).
    static void install();
    static void uninstall();

    // The cache folder (created when missing); nothing without a settings folder.
    static std::optional<std::filesystem::path> cache_mesh_folder_path();
    // Two upper-case hexadecimal digits per byte.
    static QString get_uid_str(const QByteArray &uid);
    // The first four bytes of the SHA-256 digest of the file; nothing when it cannot be read.
    static std::optional<QByteArray> get_uid_from_file(const QString &path);

    // A download of the computer's mesh file, in a temporary file of its own in the cache folder
    // (removed with it unless kept), with the first four bytes of its digest.
    struct FetchedMesh {
        std::unique_ptr<QTemporaryFile> file;
        QByteArray uid;
        QString error;
        // The owner went away meanwhile: nothing of it may be touched.
        bool dropped = false;
        bool ok() const { return !dropped && error.isEmpty() && file; }
    };
    // Logs in to the computer at `host` with the station's login and fetches the mesh file on
    // worker threads; `owner` is the object the result is for.
    static QCoro::Task<FetchedMesh> fetch_remote_mesh(QObject *owner, QString host);
    // Moves a fetched file into the cache as <UID>.stl, replacing one of that name; nothing (with
    // `error`) when it cannot.
    static std::optional<std::filesystem::path> keep_in_cache(FetchedMesh &fetched, QString &error);

    // Held while the mesh setup module writes the board's mesh or loads it itself: the board's
    // values changing meanwhile (its own writes echoed) start no load here.
    class UpdateHold {
    public:
        UpdateHold() = default;
        explicit UpdateHold(MeshVisualisationManager *manager);
        UpdateHold(UpdateHold &&other) noexcept;
        UpdateHold &operator=(UpdateHold &&other) noexcept;
        UpdateHold(const UpdateHold &) = delete;
        UpdateHold &operator=(const UpdateHold &) = delete;
        ~UpdateHold() { release(); }
        void release();

    private:
        QPointer<MeshVisualisationManager> manager_;
    };
    UpdateHold hold_updates() { return UpdateHold(this); }

    ProductArm *product() const { return product_; }
    MeshObstacleObject *mesh_obstacle() const { return mesh_obstacle_.get(); }
    const QString &mesh_obstacle_file_path() const { return file_path_; }
    const scene3d::Angles &position() const { return position_; }
    const scene3d::Angles &orientation() const { return orientation_; }
    const scene3d::Angles &scale() const { return scale_; }
    // A load of its own runs, or a hold is taken.
    bool update_lock() const { return update_lock_ || holds_ > 0; }
    bool view_mesh_enabled() const { return view_mesh_enabled_; }
    bool view_mesh_collision_enabled() const { return view_mesh_collision_enabled_; }
    bool edit_mode_enabled() const { return edit_mode_enabled_; }
    scene3d::MoveableAxis *edit_arrows() const { return edit_arrows_.get(); }

    // --- line_managers::MeshVisualisationManager ---
    void on_mesh_obstacle_parameters() override;
    void hide() override { hide_mesh(); }

    // The arm's connection can reach the computer: (true, "Valid Connection") or why not.
    QCoro::Task<std::pair<bool, QString>> is_valid_compute_connection();
    // Reads the board's mesh and, for an STL mesh, downloads, loads, places and shows it. True
    // when the load ran to its end (also for no mesh or an OBJ mesh), false when it could not.
    QCoro::Task<bool> load_mesh_from_arm();

    // The board's rotation vector (radians) as roll, pitch, yaw in degrees (extrinsic x-y-z), and
    // back.
    static scene3d::Angles rpy_from_rotation_vector(const scene3d::Angles &rotation_vector);
    static scene3d::Angles rotation_vector_from_rpy(const scene3d::Angles &rpy_deg);
    // Places the shown mesh where the board's ten mesh parameters say (millimetres, rotation
    // vector, scale); fewer values change nothing.
    void place_from_parameters(const std::vector<double> &parameters);

    // Empty on success; other extensions than ".stl" leave no mesh.
    QString load_mesh_from_file(const QString &path);
    void view_mesh();
    void hide_mesh();
    void view_mesh_collision();
    void hide_mesh_collision() override;
    void remove_mesh_obstacle();
    void set_vis_mesh_position(double x, double y, double z);
    void set_vis_mesh_orientation(double roll, double pitch, double yaw);
    void set_vis_mesh_scale(double x, double y, double z);
    std::optional<scene3d::Angles> get_vis_mesh_pos() const;
    std::optional<scene3d::Angles> get_vis_mesh_scale() const;
    std::optional<scene3d::Angles> get_vis_mesh_rpy() const;
    std::optional<qsizetype> get_triangle_count() const;
    void enable_edit_mode();
    void disable_edit_mode();

signals:
    void mesh_obstacle_file_path_changed();
    void position_changed();
    void orientation_changed();
    void scale_changed();
    // A load from the arm ended (with its result); for panels and tests.
    void load_finished(bool ok);

private:
    QCoro::Task<bool> run_load();
    QCoro::Task<bool> settle_and_unlock(bool result);
    scene3d::Object3D *attachment_object() const;
    VisArm *vis_arm() const;
    void hang_mesh(bool on);
    void refresh_transparency();
    void apply_pose();
    void on_gizmo_moved(const scene3d::Angles &position, const scene3d::Angles &rotation);

    ProductArm *product_;
    VOZO2 *board_;
    std::unique_ptr<MeshObstacleObject> mesh_obstacle_;
    std::unique_ptr<scene3d::MoveableAxis> edit_arrows_;
    QString file_path_;
    scene3d::Angles position_{0, 0, 0};
    scene3d::Angles orientation_{0, 0, 0};
    scene3d::Angles scale_{1, 1, 1};
    bool update_lock_ = false;
    int holds_ = 0;
    bool view_mesh_enabled_ = false;
    bool view_mesh_collision_enabled_ = false;
    bool edit_mode_enabled_ = false;
    hc::CallbackToken params_token_ = 0;
    hc::CallbackToken uid_token_ = 0;
};
