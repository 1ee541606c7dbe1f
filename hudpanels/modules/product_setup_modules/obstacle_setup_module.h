#pragma once
// The operator's obstacles of a kinematics arm (boxes and cylinders in slots 2..5) as named
// configurations: saved from the arm, loaded onto it, removed, imported from and exported to JSON
// files. While the module holds an arm the arm's collision display is paused (its obstacles are
// being edited) and resumes when it lets go.
//
// A configuration matches the arm when each box has the same corners (per axis, lowest first, as
// the board keeps them) and each cylinder the same points and radius, compared at the precision
// the board stores them in.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"
#include "obstacle_visualisation/obstacle_configuration_manager.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class KinematicsEngine;
class ObstacleBase;
class ProductArm;

namespace obstacle_visualisation {
class ObstacleEditor;
}

// Shows a status for a while, then the module's normal status again.
class PassingStatus {
public:
    PassingStatus(QObject *owner, std::function<void()> back_to_normal);
    void start(std::chrono::milliseconds duration);
    void stop() { timer_.stop(); }
    bool active() const { return timer_.isActive(); }

private:
    QTimer timer_;
};

class ObstacleSetupModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QStringList obstacle_configurations_list READ obstacle_configurations_list NOTIFY configurations_changed)
    Q_PROPERTY(bool save_button_flashing READ save_button_flashing NOTIFY save_button_changed)
    Q_PROPERTY(bool save_button_enabled READ save_button_enabled NOTIFY save_button_changed)
    Q_PROPERTY(QString name READ name WRITE set_name NOTIFY name_changed)
    Q_PROPERTY(QString loaded_configuration READ loaded_configuration NOTIFY loaded_configuration_changed)
    Q_PROPERTY(bool edit_enabled READ edit_enabled WRITE set_edit_enabled NOTIFY edit_enabled_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
public:
    using Configuration = obstacle_visualisation::ObstacleConfigurationManager::Configuration;
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/ObstacleSetupModule.qml";
    static inline const QString NO_CONFIGURATION = QStringLiteral("No Configuration Loaded");
    static inline const QString NOT_CONNECTED = QStringLiteral("Not Connected");
    static constexpr int MAX_NAME_LENGTH = 20;
    // Import files larger than this are refused unread.
    static constexpr qint64 MAX_IMPORT_BYTES = 1024 * 1024;
    // How long an action's outcome stays before the obstacle status returns; tests shorten it.
    static inline std::chrono::milliseconds status_time{2000};

    // The dialogs; tests give their own.
    using FilesChooser = std::function<QCoro::Task<std::optional<QStringList>>(QObject *context)>;
    using SaveChooser = std::function<QCoro::Task<std::optional<QString>>(QObject *context, QString initial)>;
    static FilesChooser &import_chooser();
    static SaveChooser &export_chooser();

    explicit ObstacleSetupModule(QObject *parent = nullptr);
    ~ObstacleSetupModule() override;

    QStringList obstacle_configurations_list() const { return names_; }
    bool save_button_flashing() const { return save_flashing_; }
    bool save_button_enabled() const { return save_enabled_; }
    QString name() const { return name_; }
    void set_name(const QString &name);
    QString loaded_configuration() const { return loaded_; }
    bool edit_enabled() const { return edit_enabled_; }
    void set_edit_enabled(bool on);
    bool busy() const { return busy_; }

    // Requests every obstacle of the arm again.
    void refresh() override;

    // The arm's user slots as a configuration; nothing while a slot is not known.
    std::optional<Configuration> arm_configuration() const;
    static bool same_configuration(const Configuration &a, const Configuration &b);

    QCoro::Task<bool> add_box();
    QCoro::Task<bool> add_cylinder();
    QCoro::Task<bool> remove_obstacle();
    bool save_configuration();
    // "No Configuration Loaded" does nothing (true).
    QCoro::Task<bool> load_configuration(QString name);
    bool remove_configuration(const QString &name);
    // Stores each file as a configuration under its own (unique) name, then loads the last one.
    QCoro::Task<bool> import_files(QStringList paths);
    bool export_to(const QString &path);

    // A name made unique against the stored ones: "(1)" appended, then "(2)", "(3)" ... appended
    // to that while still taken.
    static QString unique_name(const QString &base, const QStringList &taken);
    // The configuration a file holds; nothing (with `why`) when it is too large, unreadable or not
    // four lists of six numbers and four of seven.
    static std::optional<Configuration> read_configuration_file(const QString &path, QString &why);

    // Operator actions (from the layout file).
    Q_INVOKABLE void add_box_obstacle();
    Q_INVOKABLE void add_cylinder_obstacle();
    Q_INVOKABLE void remove_selected_obstacle();
    Q_INVOKABLE void save();
    Q_INVOKABLE void selector_opened();
    Q_INVOKABLE void select(const QString &name);
    Q_INVOKABLE void remove(const QString &name);
    Q_INVOKABLE void import_configurations();
    Q_INVOKABLE void export_configuration();

signals:
    void configurations_changed();
    void save_button_changed();
    void name_changed();
    void loaded_configuration_changed();
    void edit_enabled_changed();
    void busy_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    KinematicsEngine *engine() const;
    ObstacleBase *base() const;
    obstacle_visualisation::ObstacleEditor *editor() const;
    void let_go_of_arm();
    void on_obstacles_changed();
    void update_selector();
    void update_save_button();
    void show_obstacle_status();
    void show_for_a_while(const QString &text);
    void set_loaded(const QString &name);
    void set_busy(bool busy);
    void update_names();
    QCoro::Task<bool> run_editor_action(QCoro::Task<bool> action, QString done, QString failed);

    QStringList names_;
    bool save_flashing_ = false;
    bool save_enabled_ = false;
    QString name_;
    QString loaded_ = NO_CONFIGURATION;
    bool edit_enabled_ = false;
    bool busy_ = false;
    QPointer<ProductArm> held_;
    PassingStatus passing_;
};
