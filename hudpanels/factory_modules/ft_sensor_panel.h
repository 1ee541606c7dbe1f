#pragma once
// The force-torque sensor panel (Tools, "FT Sensor"): polls the six-axis sensor read through one
// of the arm's boards, shows the three forces and three torques coloured by magnitude, tares the
// sensor, and draws the force as a red arrow in the main 3D view.
//
// A tare sends the latest reading back as the sensor's new zero, so it is refused until a reading
// has come from the current device on the current connection; changing either forgets it. Values
// that are not finite never reach the arrow, the colours or a tare. A device id is one byte.
#include "HC_Core/async_tools.h"
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "visualisation/scene3d/object3d.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class CommConnection;
class PacketConnection;
class QQuick3DNode;

namespace scene3d {
class Mesh;
}

// The force as an arrow along its local x axis: a cylinder and a cone in one red material, full
// length at MAX_FORCE or more, turned to point along the force.
class ForceVector : public scene3d::Object3D {
    Q_OBJECT
public:
    static constexpr double MAX_FORCE = 50.0;
    static constexpr double MAX_LENGTH = 0.1;
    static constexpr double CYLINDER_RADIUS = 0.005;
    static constexpr double CONE_RADIUS = 0.01;
    static constexpr double CONE_LENGTH = 0.01;

    explicit ForceVector(QQuick3DNode *parent = nullptr);

    // Points the arrow along (fx, fy, fz); non-finite forces are ignored.
    void set_force(double fx, double fy, double fz);
    double length() const { return length_; }
    double pitch_deg() const { return pitch_deg_; }
    double yaw_deg() const { return yaw_deg_; }
    scene3d::Mesh *cylinder() const { return cylinder_; }
    scene3d::Mesh *cone() const { return cone_; }

private:
    scene3d::Mesh *cylinder_ = nullptr;
    scene3d::Mesh *cone_ = nullptr;
    double length_ = 0.0;
    double pitch_deg_ = 0.0;
    double yaw_deg_ = 0.0;
};

// Places the arrow: a base object under the main view's base (0, 0, 0.025 m up), whose position
// and rotation the operator edits; the arrow hangs under it while shown.
class FTSensorVisualiser : public QObject {
    Q_OBJECT
public:
    static constexpr double BASE_HEIGHT = 0.025;

    // `scene_base` is the main view's base (none without a 3D view).
    explicit FTSensorVisualiser(QQuick3DNode *scene_base, QObject *parent = nullptr);
    ~FTSensorVisualiser() override;

    scene3d::Object3D &base() const { return *base_; }
    ForceVector &arrow() const { return *arrow_; }
    bool arrow_shown() const { return arrow_->parentItem() == base_.get(); }
    // Hangs the arrow under the base (moving it there from anywhere else) or takes it away.
    void toggle_force_vector(bool on);
    void set_force(double fx, double fy, double fz) { arrow_->set_force(fx, fy, fz); }

private:
    std::unique_ptr<scene3d::Object3D> base_;
    std::unique_ptr<ForceVector> arrow_;
};

class FTSensorManager : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_DEVICE_ID = 13;
    static constexpr double DEFAULT_FREQUENCY = 10.0;
    static constexpr double MAX_TIMEOUT = 0.4;

    explicit FTSensorManager(QObject *parent = nullptr);
    ~FTSensorManager() override;

    PacketConnection *connection() const { return connection_; }
    // A new connection forgets the last reading; polling starts when there was none.
    void set_connection(PacketConnection *connection);
    int device_id() const { return device_id_; }
    // 0..255 only; a new id forgets the last reading. False (nothing changed) otherwise.
    bool set_device_id(int device_id);
    double frequency() const { return frequency_; }
    // Below 1 Hz: warned, 0, and polling ends; 1 Hz or more starts polling when none runs.
    void set_frequency(double frequency);
    bool polling() const { return polling_ && !cancel_.cancelled(); }

    const std::array<double, 3> &force() const { return force_; }
    const std::array<double, 3> &torque() const { return torque_; }
    bool has_reading() const { return has_reading_; }
    // A reply of the sensor (also what the poll does with one); false when it was not taken.
    bool take_reading(const std::vector<double> &values);

    // Sends the latest six values as the sensor's new zero; false (and a warning) without a
    // reading from this device on this connection.
    bool tare();

signals:
    void reading_changed();
    void polling_changed();

private:
    void start_polling();
    void forget_reading();
    QCoro::Task<> poll(hc::CancellationToken token, int generation);

    QPointer<PacketConnection> connection_;
    int device_id_ = DEFAULT_DEVICE_ID;
    double frequency_ = DEFAULT_FREQUENCY;
    std::array<double, 3> force_{0, 0, 0};
    std::array<double, 3> torque_{0, 0, 0};
    bool has_reading_ = false;
    bool polling_ = false;
    int generation_ = 0;
    hc::CancellationToken cancel_;
};

class FTSensorPanel : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString connect_text READ connect_text NOTIFY connection_changed)
    Q_PROPERTY(QColor connect_colour READ connect_colour NOTIFY connection_changed)
    Q_PROPERTY(QString device_id_text READ device_id_text NOTIFY settings_changed)
    Q_PROPERTY(QString frequency_text READ frequency_text NOTIFY settings_changed)
    Q_PROPERTY(QStringList force_texts READ force_texts NOTIFY reading_changed)
    Q_PROPERTY(QStringList torque_texts READ torque_texts NOTIFY reading_changed)
    Q_PROPERTY(QList<QColor> force_colours READ force_colours NOTIFY reading_changed)
    Q_PROPERTY(QList<QColor> torque_colours READ torque_colours NOTIFY reading_changed)
    Q_PROPERTY(bool arrow_shown READ arrow_shown NOTIFY arrow_changed)
    Q_PROPERTY(bool always_show MEMBER always_show NOTIFY arrow_changed)
    Q_PROPERTY(QStringList base_position_texts READ base_position_texts NOTIFY base_changed)
    Q_PROPERTY(QStringList base_rotation_texts READ base_rotation_texts NOTIFY base_changed)
    Q_PROPERTY(QString message READ message NOTIFY message_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/FTSensorPanel.qml";
    static constexpr double MAX_FORCE = 25.0;
    static constexpr double MAX_TORQUE = 5.0;

    // `scene_base` is the main view's base; by default VisWidget::getInstance()->base().
    explicit FTSensorPanel(QQuick3DNode *scene_base = nullptr, QObject *parent = nullptr);
    ~FTSensorPanel() override;

    FTSensorManager &manager() { return manager_; }
    FTSensorVisualiser &visualiser() { return *visualiser_; }

    // The names of every connection that is not a simulator's.
    QStringList connection_names() const;
    QString connection_name() const;
    QString connect_text() const;
    QColor connect_colour() const;
    Q_INVOKABLE void set_connection(const QString &name);

    QString device_id_text() const;
    // Decimal or "0x" hexadecimal, 0..255; anything else is warned and the old id stays.
    Q_INVOKABLE bool set_device_id_text(const QString &text);
    QString frequency_text() const;
    Q_INVOKABLE bool set_frequency_text(const QString &text);

    QStringList force_texts() const;
    QStringList torque_texts() const;
    QList<QColor> force_colours() const;
    QList<QColor> torque_colours() const;
    // Blue at 0, red at `full` and above, 0.7 opaque.
    static QColor magnitude_colour(double value, double full);

    Q_INVOKABLE bool tare();
    Q_INVOKABLE void toggle_force_vector(bool on);
    bool arrow_shown() const { return visualiser_->arrow_shown(); }
    bool always_show = false;

    QStringList base_position_texts() const;
    QStringList base_rotation_texts() const;
    Q_INVOKABLE bool set_base_position(int index, const QString &text);
    Q_INVOKABLE bool set_base_rotation(int index, const QString &text);
    QString message() const { return message_; }

signals:
    void connection_changed();
    void settings_changed();
    void reading_changed();
    void arrow_changed();
    void base_changed();
    void message_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void set_message(const QString &text);

    FTSensorManager manager_;
    std::unique_ptr<FTSensorVisualiser> visualiser_;
    QString chosen_name_;
    QString message_;
};
