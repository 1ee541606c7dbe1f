#pragma once
// The Display menu's "3D Views" panel: the viewport layout (1, 2 or 4 views), each viewport's
// camera preset with a recordable custom camera, the selected arm's obstacle and collision
// displays, the on-model controls, and the joint telemetry rings. One per process; it follows the
// selected device, the view layout manager's viewports and the arm control panel's mode.
#include "HC_Core/async_tools.h"
#include "products/arm_display.h"

#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>

class HSProduct;
class ProductArm;
class ViewLayoutManager;
class ViewportWidget;

class View3DSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString v1_text READ v1_text NOTIFY captions_changed)
    Q_PROPERTY(QString v2_text READ v2_text NOTIFY captions_changed)
    Q_PROPERTY(QString v3_text READ v3_text NOTIFY captions_changed)
    Q_PROPERTY(QString v4_text READ v4_text NOTIFY captions_changed)
    Q_PROPERTY(QList<bool> viewport_exists READ viewport_exists NOTIFY captions_changed)
    Q_PROPERTY(QList<bool> set_button_shown READ set_button_shown NOTIFY set_buttons_changed)
    Q_PROPERTY(QList<QColor> layout_button_colours READ layout_button_colours NOTIFY layout_buttons_changed)
    Q_PROPERTY(QStringList view_types READ view_types CONSTANT)
    Q_PROPERTY(QStringList indicator_types READ indicator_types CONSTANT)
    Q_PROPERTY(bool obstacles_enabled READ obstacles_enabled WRITE toggle_obstacles NOTIFY obstacles_enabled_changed)
    Q_PROPERTY(bool obstacle_collisions_enabled READ obstacle_collisions_enabled WRITE toggle_obstacle_collisions NOTIFY
                   obstacle_collisions_enabled_changed)
    Q_PROPERTY(bool controls_enabled READ controls_enabled WRITE toggle_controls NOTIFY controls_enabled_changed)
    Q_PROPERTY(QString control_mode READ control_mode NOTIFY control_mode_changed)
    Q_PROPERTY(QString indicator_type READ indicator_type WRITE change_joint_indicators NOTIFY indicators_changed)
    Q_PROPERTY(bool indicator_absolute READ indicator_absolute WRITE set_indicator_absolute NOTIFY indicators_changed)
    Q_PROPERTY(bool has_arm READ has_arm NOTIFY current_arm_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/View3DSettings.qml";
    // The one panel, or null.
    static View3DSettings *instance;

    // Throws std::logic_error "view_3d_settings View3DSettings(): This Class has already been
    // initialised!" while one exists.
    explicit View3DSettings(QObject *parent = nullptr);
    ~View3DSettings() override;

    QString v1_text() const { return texts_[0]; }
    QString v2_text() const { return texts_[1]; }
    QString v3_text() const { return texts_[2]; }
    QString v4_text() const { return texts_[3]; }
    QList<bool> viewport_exists() const;
    QList<bool> set_button_shown() const { return {set_shown_[0], set_shown_[1], set_shown_[2], set_shown_[3]}; }
    QList<QColor> layout_button_colours() const;
    QStringList view_types() const;
    QStringList indicator_types() const;
    bool obstacles_enabled() const { return obstacles_enabled_; }
    bool obstacle_collisions_enabled() const { return obstacle_collisions_enabled_; }
    bool controls_enabled() const { return controls_enabled_; }
    QString control_mode() const { return control_mode_; }
    QString indicator_type() const { return indicator_type_; }
    bool indicator_absolute() const { return indicator_absolute_; }
    // The selected arm's model (null without a selected arm).
    arm_display::ArmModel *current_arm() const;
    bool has_arm() const { return current_arm() != nullptr; }

    // The panel is on screen: layout buttons refreshed, the control panel's mode applied again.
    Q_INVOKABLE void on_shown();
    Q_INVOKABLE void layout_1();
    Q_INVOKABLE void layout_2();
    Q_INVOKABLE void layout_4();
    // Viewports 1 to 4 and their captions, from the layout manager.
    Q_INVOKABLE void update_spinner_text();
    // Viewport n (1 to 4) to a view type; "Custom" only reveals that viewport's set button.
    Q_INVOKABLE void set_view_type(int n, const QString &type);
    // Records viewport n's current camera as its custom view.
    Q_INVOKABLE void set_custom_view_type(int n);
    void toggle_obstacles(bool on);
    void toggle_obstacle_collisions(bool on);
    void toggle_controls(bool on);
    void change_joint_indicators(const QString &type);
    void set_indicator_absolute(bool absolute);

signals:
    void captions_changed();
    void set_buttons_changed();
    void layout_buttons_changed();
    void obstacles_enabled_changed();
    void obstacle_collisions_enabled_changed();
    void controls_enabled_changed();
    void control_mode_changed();
    void indicators_changed();
    void current_arm_changed();

private:
    ViewportWidget *viewport(int n) const;
    void on_selected_device(HSProduct *product);
    void on_control_mode(const QString &mode);
    void follow_control_link();
    void apply_toggles();
    ProductArm *current_product() const;

    QPointer<ViewLayoutManager> manager_;
    std::array<QString, 4> texts_;
    std::array<bool, 4> set_shown_{};
    bool obstacles_enabled_ = true;
    bool obstacle_collisions_enabled_ = false;
    bool controls_enabled_ = false;
    QString control_mode_ = QStringLiteral("None");
    QString indicator_type_ = QStringLiteral("NONE");
    bool indicator_absolute_ = false;
    QPointer<ProductArm> current_product_;
    hc::CallbackToken selection_token_{};
    QMetaObject::Connection control_mode_link_, link_replaced_, views_link_, layout_link_;
};
