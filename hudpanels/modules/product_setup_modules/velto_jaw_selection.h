#pragma once
// The jaw of a first-line arm (its first board): which end effector is fitted, and an automatic
// calibration of the jaw's travel. The calibration drives the jaw to the middle of its limits,
// closes it on a current limit until it stops (the jaw goes STANDBY by itself), opens it the same
// way and flash-saves what the jaw learnt.
//
// While it runs the arm's controls are held off and the paired master arm holds a stop of the
// calibration's own; every ending (done, a time-out, cancel, a new product) puts the jaw back into
// STANDBY and gives back exactly those holds, so an emergency stop engaged meanwhile keeps the arm
// and the master arm stopped. Steps, waits and time-outs run on `clock`.
#include "HC_Core/async_tools.h"
#include "HC_Core/hold_switch.h"
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"
#include "products/device.h"

#include <QPointer>

class PacketConnection;

class VeltoJawSelectionModule : public ProductSetupModule {
    Q_OBJECT
    // An EndEffectors value; -1 when the arm has none.
    Q_PROPERTY(int jaw_type READ jaw_type WRITE set_jaw_type NOTIFY values_changed)
    Q_PROPERTY(QString calibration_status_text READ calibration_status_text NOTIFY values_changed)
    Q_PROPERTY(bool calibrating READ calibrating NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/VeltoJawSelectionModule.qml";
    // The current the jaw limits itself to while it finds its ends.
    static constexpr double AUTO_LIMIT_CURRENT = 250.0;
    static constexpr double STEP_TIMEOUT_S = 15.0;
    static constexpr double SETTLE_S = 0.5;
    static constexpr double POLL_S = 0.5;
    static constexpr double DEMAND_PERIOD_S = 0.25;
    // The close demand is repeated while the jaw is still this close to the midpoint.
    static constexpr double MIDPOINT_MARGIN = 1.0;
    static constexpr double BETA_PARALLEL = 0.0;
    static constexpr double BETA_OTHER = 0.4;
    static inline const QString UNABLE = QStringLiteral("Unable to Calibrate");
    static inline const QString COMPLETE = QStringLiteral("Complete");
    static inline const QString SAVE_FAILED = QStringLiteral("Failed to Save");
    static inline const QString CANCELLED = QStringLiteral("Calibration cancelled");

    explicit VeltoJawSelectionModule(QObject *parent = nullptr);
    ~VeltoJawSelectionModule() override;

    bool disabled_in_sim() const override { return false; }
    int jaw_type() const { return jaw_type_; }
    // The arm's end effector (the 3D model follows) and the user's devices saved.
    void set_jaw_type(int type);
    QString calibration_status_text() const { return calibration_status_; }
    bool calibrating() const { return calibrating_; }

    void refresh() override;
    // Refused with UNABLE without a product or with its connection down; one run at a time.
    Q_INVOKABLE void auto_calibrate();
    Q_INVOKABLE void cancel_calibration();
    // The whole run; gives its last status.
    QCoro::Task<QString> calibrate();

    // What the calibration waits with; tests give a virtual one.
    DeviceClock clock = DeviceClock::system();

signals:
    void values_changed();
    void calibration_done(const QString &status);

protected:
    void on_product(HSProduct *product) override;

private:
    struct Run;
    QCoro::Task<QString> steps(Device *jaw, hc::CancellationToken token);
    // Ends the current run: STANDBY to the jaw, the holds given back, `calibrating` cleared.
    void end_run(const QString &status);
    void set_calibration_status(const QString &text);

    int jaw_type_ = -1;
    QString calibration_status_;
    bool calibrating_ = false;
    std::unique_ptr<Run> run_;
};
