#pragma once
// The STL mesh obstacle of a second- or third-line kinematics arm: a local file is chosen, shown,
// moved, turned and scaled in the 3D view, then applied to the arm: the file goes to the arm's
// on-board computer over SSH (when the station is connected through it) and its pose, scale and
// identifier to the compute board, which saves them. Load from arm does the reverse.
//
// Every write of an apply is checked; the first that fails ends the run and is said. While an
// apply or a load runs, the mesh display takes no load of its own from the board's values.
// SSH and SFTP run on worker threads. A computer whose host key is not yet known is not logged in
// to: its fingerprint is shown and only the operator's confirmation trusts it (then the action
// runs again); a key that changed is always refused.
#include "HC_Core/update/onboard/host_key_question.h"
#include "hudpanels/modules/product_setup_modules/obstacle_setup_module.h"
#include "manager/mesh_visualisation_manager.h"
#include "products/devices/board_devices.h"

#include <QMetaObject>

#include <chrono>
#include <functional>
#include <optional>

class ProductMorvicArmKinematicsEngine;
class VOZO2;

class MeshObstacleSettingsModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(int num_triangles READ num_triangles NOTIFY mesh_changed)
    Q_PROPERTY(QString mesh_status_string READ mesh_status_string NOTIFY mesh_changed)
    Q_PROPERTY(QString loaded_mesh_file_path READ loaded_mesh_file_path NOTIFY mesh_changed)
    Q_PROPERTY(bool mesh_view_enabled READ mesh_view_enabled WRITE set_mesh_view_enabled NOTIFY view_changed)
    Q_PROPERTY(bool edit_mode_enabled READ edit_mode_enabled WRITE set_edit_mode_enabled NOTIFY view_changed)
    Q_PROPERTY(double s_x READ s_x NOTIFY pose_changed)
    Q_PROPERTY(double s_y READ s_y NOTIFY pose_changed)
    Q_PROPERTY(double s_z READ s_z NOTIFY pose_changed)
    Q_PROPERTY(double pos_x READ pos_x NOTIFY pose_changed)
    Q_PROPERTY(double pos_y READ pos_y NOTIFY pose_changed)
    Q_PROPERTY(double pos_z READ pos_z NOTIFY pose_changed)
    Q_PROPERTY(double rot_r READ rot_r NOTIFY pose_changed)
    Q_PROPERTY(double rot_p READ rot_p NOTIFY pose_changed)
    Q_PROPERTY(double rot_y READ rot_y NOTIFY pose_changed)
    Q_PROPERTY(bool apply_flashing READ apply_flashing NOTIFY apply_flashing_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
    Q_PROPERTY(bool host_key_question READ host_key_question NOTIFY host_key_changed)
    Q_PROPERTY(QString host_key_fingerprint READ host_key_fingerprint NOTIFY host_key_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/MeshObstacleSettingsModule.qml";
    static constexpr char REMOTE_FOLDER[] = "/home/morvic/mesh_obstacles";
    static inline const QString NO_MESH_LOADED = QStringLiteral("No Mesh Loaded");
    // How long outcomes stay, the pause before a chosen file is loaded and the pause after the
    // remote folder is made; tests shorten them.
    static inline std::chrono::milliseconds outcome_time{4000};
    static inline std::chrono::milliseconds note_time{2000};
    static inline std::chrono::milliseconds open_delay{500};
    static inline std::chrono::milliseconds mkdir_pause{1000};

    using FileChooser = std::function<QCoro::Task<std::optional<QString>>(QObject *context)>;
    // The open dialog ("Open Mesh File", STL); tests give their own.
    static FileChooser &file_chooser();

    explicit MeshObstacleSettingsModule(QObject *parent = nullptr);
    ~MeshObstacleSettingsModule() override;

    // -1 while no mesh is shown.
    int num_triangles() const { return triangles_; }
    QString mesh_status_string() const { return mesh_status_; }
    QString loaded_mesh_file_path() const { return path_; }
    bool mesh_view_enabled() const { return view_; }
    void set_mesh_view_enabled(bool on);
    bool edit_mode_enabled() const { return edit_; }
    void set_edit_mode_enabled(bool on);
    double s_x() const { return scale_[0]; }
    double s_y() const { return scale_[1]; }
    double s_z() const { return scale_[2]; }
    // Millimetres.
    double pos_x() const { return position_[0]; }
    double pos_y() const { return position_[1]; }
    double pos_z() const { return position_[2]; }
    // Degrees, extrinsic x-y-z.
    double rot_r() const { return rotation_[0]; }
    double rot_p() const { return rotation_[1]; }
    double rot_y() const { return rotation_[2]; }
    bool apply_flashing() const { return flashing_; }
    bool busy() const { return busy_; }
    bool host_key_question() const { return host_keys_.asking(); }
    QString host_key_fingerprint() const { return host_keys_.fingerprint(); }

    MeshVisualisationManager *display() const;
    void update_status();

    // Shows the file (nothing: "No File Selected"); false when none is shown.
    QCoro::Task<bool> open_mesh_file(std::optional<QString> path);
    // True once the mesh (or, for a file the arm already holds, only its pose) is on the arm.
    QCoro::Task<bool> apply_to_arm();
    // True when the arm's mesh was fetched, kept in the cache and shown where the arm places it.
    QCoro::Task<bool> load_from_arm();
    // Trusts the shown host key and runs the action that asked again; false when refused.
    QCoro::Task<bool> confirm_host_key();

    // Operator actions (from the layout file). Axis 0..2, or 3 for all three scales at once;
    // text that is no finite number is ignored.
    Q_INVOKABLE void set_scale(int axis, const QString &text);
    Q_INVOKABLE void set_position(int axis, const QString &text);
    Q_INVOKABLE void set_rotation(int axis, const QString &text);
    Q_INVOKABLE void open_file();
    Q_INVOKABLE void clear_mesh();
    Q_INVOKABLE void apply();
    Q_INVOKABLE void load();
    Q_INVOKABLE void trust_host_key();
    Q_INVOKABLE void refuse_host_key();

signals:
    void mesh_changed();
    void view_changed();
    void pose_changed();
    void apply_flashing_changed();
    void busy_changed();
    void host_key_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    enum class Action { Apply, Load };

    // An apply or a load: the arm it runs for, and the display's updates held for its whole length.
    struct Run {
        quint64 id;
        QPointer<MeshVisualisationManager> manager;
        QPointer<VOZO2> board;
        MeshVisualisationManager::UpdateHold hold;
    };
    // Nothing while another run goes on or the arm has no mesh display.
    std::optional<Run> begin_run(const QString &status);

    ProductMorvicArmKinematicsEngine *arm() const;
    VOZO2 *compute_board() const;
    QString host() const;
    void stop_following();
    void copy_pose();
    void set_flashing(bool on);
    void set_busy(bool on);
    void set_path(const QString &path);
    void set_mesh_status(const QString &text);
    void refresh_triangles();
    void show_for_a_while(const QString &text, std::chrono::milliseconds duration);
    // The status for a while, then the normal status; gives `result` back (false when the
    // module moved to another arm meanwhile).
    QCoro::Task<bool> finish(QString text, bool result, quint64 run);
    bool current(quint64 run) const;
    // Empty when the computer's key is known; otherwise asks (unknown key) or refuses.
    QCoro::Task<QString> check_host_key(QString host, Action action, quint64 run);
    // Empty on success, else what to show.
    QCoro::Task<QString> upload_mesh(quint64 run);

    int triangles_ = -1;
    QString mesh_status_ = NO_MESH_LOADED;
    QString path_;
    bool view_ = false;
    bool edit_ = false;
    scene3d::Angles scale_{1, 1, 1};
    scene3d::Angles position_{0, 0, 0};
    scene3d::Angles rotation_{0, 0, 0};
    bool flashing_ = false;
    bool busy_ = false;
    // The computer's unknown host key put to the operator, and the action that ran into it.
    onboard::HostKeyQuestion host_keys_;
    Action asked_for_ = Action::Apply;
    // Bumped on every product change: a run of the previous arm touches nothing after it.
    quint64 run_ = 0;
    QPointer<ProductArm> held_;
    QPointer<MeshVisualisationManager> followed_;
    std::vector<QMetaObject::Connection> following_;
    PassingStatus passing_;
};
