#pragma once
// The inspection arm's probe: offset, length and diameter in millimetres, read from its probe
// board (DH sets 0 and 1 and the KM float parameters of joint 0) and from the saved settings, and
// drawn on the arm's 3D probe.
#include "HC_Core/async_tools.h"
#include "products/line_managers.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <chrono>
#include <string>

class HV703;
class ProductArm;

class ProbeSetupManager : public QObject, public line_managers::ProbeSetupManager {
    Q_OBJECT
    Q_PROPERTY(double probe_offset READ probe_offset NOTIFY probe_changed)
    Q_PROPERTY(double probe_length READ probe_length NOTIFY probe_changed)
    Q_PROPERTY(double probe_diameter READ probe_diameter NOTIFY probe_changed)
public:
    // The board's DH offset includes the probe mount's 14 mm.
    static constexpr double MOUNT_OFFSET = 14.0;
    // How often what the board has not answered yet is asked again.
    static inline std::chrono::milliseconds read_period{2000};

    ProbeSetupManager(ProductArm &arm, HV703 &probe_board);
    ~ProbeSetupManager() override;

    double probe_offset() const override { return offset_; }
    double probe_length() const override { return length_; }
    double probe_diameter() const override { return diameter_; }
    void set_probe_settings(double offset, double length, double diameter) override;

    // Takes the board's values that are known (each only when its set has a value).
    void on_board_values();
    bool reading() const { return reading_; }

    static void install();
    static void uninstall();

signals:
    void probe_changed();

private:
    void push_to_model();
    QCoro::Task<> read_loop(hc::CancellationToken token);

    ProductArm &arm_;
    HV703 &board_;
    double offset_ = 25;
    double length_ = 100;
    double diameter_ = 25;
    std::array<std::pair<std::string, hc::CallbackToken>, 3> binds_{};
    hc::CancellationToken cancel_;
    bool reading_ = false;
};
