#pragma once
// The light's head-up panel in the main screen's control section: a power button, brightness up
// and down, and a four-segment gauge. The gauge and the power button follow what the light
// answers (OPENLOOP at 161, polled at 5 Hz while the panel is placed), never the presses, so a
// level the light refuses never shows.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "products/hs_product.h"
#include "products/line_managers.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class PanelSection;
class ProductHL;

// The four-segment brightness gauge.
class LightMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(int segment READ segment NOTIFY segment_changed)
public:
    using QObject::QObject;
    static constexpr int SEGMENTS = 4;
    int segment() const { return segment_; }
    void set_segment(int segment);

signals:
    void segment_changed();

private:
    int segment_ = SEGMENTS;
};

class HUDPanelLight : public OperatorPanel, public line_managers::LightPanel {
    Q_OBJECT
    Q_PROPERTY(bool power_pressed READ power_pressed NOTIFY power_pressed_changed)
    Q_PROPERTY(QObject *light_monitor READ light_monitor CONSTANT)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_name_changed)
public:
    // The light answers and is commanded here, whatever the product's own ids.
    static constexpr int LIGHT_ID = 161;
    static constexpr double POLL_FREQUENCY = 5.0;
    static constexpr double STEP = 0.25;
    // At or below this the light counts as off.
    static constexpr double OFF_LEVEL = 0.01;
    static constexpr int SECTION_INDEX = 2;
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/HUDPanelLight.qml");

    ~HUDPanelLight() override;

    // Every panel alive.
    static const std::vector<HUDPanelLight *> &instances();
    // The product's panel, made (and placed in the control section) when it has none yet.
    static HUDPanelLight *get_or_create_instance_from_product(ProductHL &product);
    // Every live light gets its panel (lights made before the panels could be made).
    static void init_all_instances();
    // The maker the light products use from now on; uninstall() puts the null panel back.
    static void install();
    static void uninstall();
    // Where panels are placed: the main screen's control section unless set (tests).
    static void set_section(PanelSection *section);

    HSProduct *product() const { return product_; }
    QString product_name() const;
    bool power_pressed() const { return power_pressed_; }
    LightMonitor *light_monitor() const { return light_monitor_; }
    double ol_value() const { return ol_value_; }
    double last_nonzero_value() const { return last_nonzero_value_; }

    Q_INVOKABLE void up_arrow();
    Q_INVOKABLE void down_arrow();
    Q_INVOKABLE void power_button_release();

    // Takes the panel out of its section (stops the poll).
    void remove_self();
    void remove() override { remove_self(); }

    // One OPENLOOP answer of the light.
    void on_openloop(const PacketValue &value);

    // Lit segments for a level: nearest whole number, halves to the even one.
    static int segments_for(double level);

signals:
    void power_pressed_changed();
    void product_name_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    explicit HUDPanelLight(HSProduct &product);
    static std::unique_ptr<HUDPanelLight> make(HSProduct &product);
    void set_power_pressed(bool pressed);
    void send_level(double level);
    void place();

    QPointer<HSProduct> product_;
    LightMonitor *light_monitor_;
    QPointer<PanelSection> placed_in_;
    bool power_pressed_ = false;
    double ol_value_ = 0.0;
    double last_nonzero_value_ = 0.25;
    std::optional<HSProduct::CallbackId> heartbeat_;
    hc::CallbackToken name_token_{};
};
