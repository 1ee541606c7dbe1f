#pragma once
// The factory's master-arm tools: the docked HUDMasterArmGraphPanel holding MasterArmGraph. For the
// chosen master arm: four live graphs of the demands it produces, indicators of its pause mode and
// of its position-preset commands (each falls back 2 s after its last packet), its per-joint
// position scales and its table of slave device ids (read from the base board, written as the
// master-arm settings box writes them and then read back), presets of that table, mode commands
// and zeroing of its joints.
//
// The arm is held by QPointer: an arm removed while chosen leaves the panel with none, and every
// callback the panel put on an arm is taken off when it is hidden, closed or given another arm.
#include "hudpanels/factory_modules/scheduled_callbacks.h"
#include "hudpanels/factory_panel_kinds.h"
#include "hudpanels/modules/panel_base/transient_status.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class MasterArm;
class PacketGraph;
class PacketValue;

// A text with its colour that falls back to a standing text (transparent) after its time.
class IndicatorStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QColor colour READ colour NOTIFY changed)
public:
    explicit IndicatorStatus(QString standing, QObject *parent = nullptr);
    QString text() const { return status_.text(); }
    QColor colour() const { return status_.transient() ? colour_ : QColor(Qt::transparent); }
    void show(const QString &text, const QColor &colour);
    // Back to the standing text now.
    void reset();
    TransientStatus &status() { return status_; }

signals:
    void changed();

private:
    TransientStatus status_;
    QColor colour_;
};

class MasterArmGraph : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList master_arm_names READ master_arm_names NOTIFY arms_changed)
    Q_PROPERTY(QString master_arm_name READ master_arm_name NOTIFY arm_changed)
    Q_PROPERTY(QObject *velocity_graph READ velocity_graph_object CONSTANT)
    Q_PROPERTY(QObject *relative_position_graph READ relative_position_graph_object CONSTANT)
    Q_PROPERTY(QObject *indexed_position_graph READ indexed_position_graph_object CONSTANT)
    Q_PROPERTY(QObject *position_graph READ position_graph_object CONSTANT)
    Q_PROPERTY(QObject *pause_indicator READ pause_indicator CONSTANT)
    Q_PROPERTY(QObject *preset_go_indicator READ preset_go_indicator CONSTANT)
    Q_PROPERTY(QObject *preset_capture_indicator READ preset_capture_indicator CONSTANT)
    Q_PROPERTY(QStringList pos_scale READ pos_scale_texts NOTIFY tables_changed)
    Q_PROPERTY(QStringList ext_device_ids READ ext_device_id_texts NOTIFY tables_changed)
    Q_PROPERTY(QString table_status READ table_status NOTIFY table_status_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
public:
    static constexpr char HOLDER[] = "master-arm tools";
    static constexpr int BASE = 206;
    static constexpr int ALL = 255;
    static constexpr int CHANNELS = 8;
    static inline const std::array<int, CHANNELS> TABLE_7FN{0, 193, 194, 195, 196, 197, 198, 199};
    static inline const std::array<int, CHANNELS> TABLE_5FN_PROBE{0, 0, 0, 193, 194, 195, 196, 197};
    static inline const std::array<int, CHANNELS> TABLE_5FN_HS1{0, 193, 194, 0, 0, 195, 196, 197};
    // The writes' per-attempt time-out (tests shorten it).
    static inline double write_timeout = 0.5;
    static inline int write_attempts = 3;

    explicit MasterArmGraph(QObject *parent = nullptr);
    ~MasterArmGraph() override;

    // --- The arm ---
    QStringList master_arm_names() const;
    QString master_arm_name() const;
    MasterArm *master_arm() const;
    Q_INVOKABLE void choose_master_arm(const QString &name);
    void choose(MasterArm *arm);

    // --- Shown, hidden, closed (the wrapper) ---
    void shown();
    void hidden();
    void closed();
    // Callbacks this panel has on its arm now.
    int registered_callbacks() const { return int(tokens_.size()); }

    // --- Graphs and indicators ---
    PacketGraph *velocity_graph() const { return graphs_[0]; }
    PacketGraph *relative_position_graph() const { return graphs_[1]; }
    PacketGraph *indexed_position_graph() const { return graphs_[2]; }
    PacketGraph *position_graph() const { return graphs_[3]; }
    QObject *velocity_graph_object() const;
    QObject *relative_position_graph_object() const;
    QObject *indexed_position_graph_object() const;
    QObject *position_graph_object() const;
    IndicatorStatus *pause_indicator_status() const { return pause_; }
    IndicatorStatus *preset_go_status() const { return preset_go_; }
    IndicatorStatus *preset_capture_status() const { return preset_capture_; }
    QObject *pause_indicator() const { return pause_; }
    QObject *preset_go_indicator() const { return preset_go_; }
    QObject *preset_capture_indicator() const { return preset_capture_; }
    // Every indicator reads this clock (tests move it by hand).
    void set_clock(std::function<TransientStatus::Clock::time_point()> clock);
    // Every indicator whose time is up goes back.
    void check_indicators();
    // The demand seen last per device (position, velocity).
    std::optional<std::pair<double, double>> last_demand(int device_id) const;

    // The packet handlers (what the callbacks run).
    void on_demand(int device_id, const PacketValue &value);
    void on_mode(int mode);
    void on_preset(int device_id, int packet_id, const PacketValue &value);

    // --- Actions (each needs a chosen arm with a connection) ---
    Q_INVOKABLE void send_mode(int mode);
    Q_INVOKABLE void read_pos_scale();
    Q_INVOKABLE void send_pos_scale();
    Q_INVOKABLE void read_ext_device_ids();
    Q_INVOKABLE void send_ext_device_ids();
    Q_INVOKABLE void set_7fn();
    Q_INVOKABLE void set_5fn_probe();
    Q_INVOKABLE void set_5fn_HS1();
    Q_INVOKABLE void all_factory_mode();
    Q_INVOKABLE void all_save();
    Q_INVOKABLE void all_standby();
    Q_INVOKABLE void zero_joints();
    // Table entries typed by the operator: false (and nothing changed) for text that is no value.
    Q_INVOKABLE bool set_pos_scale_text(int index, const QString &text);
    Q_INVOKABLE bool set_ext_device_id_text(int index, const QString &text);

    const std::array<double, CHANNELS> &pos_scale() const { return pos_scale_; }
    const std::array<int, CHANNELS> &ext_device_ids() const { return ext_device_ids_; }
    QStringList pos_scale_texts() const;
    QStringList ext_device_id_texts() const;
    QString table_status() const { return table_status_; }
    bool busy() const { return busy_ > 0; }

    // The tasks behind the actions, for tests to wait on.
    QCoro::Task<bool> async_read_pos_scale();
    QCoro::Task<bool> async_read_ext_device_ids();
    QCoro::Task<bool> async_send_pos_scale();
    QCoro::Task<bool> async_send_ext_device_ids();

signals:
    void arms_changed();
    void arm_changed();
    void tables_changed();
    void table_status_changed();
    void busy_changed();
    // A table write ended: saved (read back equal) or not.
    void table_written(bool saved);

private:
    void register_callbacks();
    void remove_callbacks();
    void bind_graphs();
    void set_table_status(const QString &markup);
    bool send_to(int device_id, int packet_id, const PacketValue &value);
    void set_ext_table(const std::array<int, CHANNELS> &table);
    template <typename T>
    QCoro::Task<bool> write_table(int packet_id, std::vector<T> values, QString what);

    QPointer<MasterArm> arm_;
    QPointer<MasterArm> registered_on_;
    struct Token {
        int device_id;
        int packet_id;
        quint64 id;
    };
    std::vector<Token> tokens_;
    std::array<PacketGraph *, 4> graphs_{};
    IndicatorStatus *pause_;
    IndicatorStatus *preset_go_;
    IndicatorStatus *preset_capture_;
    ScheduledPoll indicator_poll_{this, QStringLiteral("check_indicators")};
    std::map<int, std::pair<double, double>> last_demand_;
    bool shown_ = false;
    std::array<double, CHANNELS> pos_scale_{};
    std::array<int, CHANNELS> ext_device_ids_{};
    QString table_status_;
    int busy_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HUDMasterArmGraphPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *graph READ graph_object CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/HUDMasterArmGraphPanel.qml";

    explicit HUDMasterArmGraphPanel(QObject *parent = nullptr);
    MasterArmGraph *graph() const { return graph_; }
    QObject *graph_object() const { return graph_; }
    // The panel's close action: the graphs pause, every callback goes.
    Q_INVOKABLE void close_panel();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    MasterArmGraph *graph_;
};
