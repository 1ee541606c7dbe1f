#pragma once
// The health panel's modules. Each shows, for the product it is given, a status word on a
// coloured label with a line of explanation, and a details table while expanded. They follow the
// product's boards through change events and heartbeats registered on the panel framework's
// product binding, so a product switch or removal leaves nothing behind.
#include "HC_Core/enums/hardware_status.h"
#include "asana_manager/maker_settings.h"
#include "hudpanels/modules/panel_base/product_panel.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Device;

// What every module shows.
class HealthModule : public ProductPanel {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY status_changed)
    Q_PROPERTY(QColor status_colour READ status_colour NOTIFY status_changed)
    Q_PROPERTY(QString explanation READ explanation NOTIFY status_changed)
    Q_PROPERTY(bool expanded READ expanded WRITE set_expanded NOTIFY expanded_changed)
    Q_PROPERTY(bool content_visible READ content_visible NOTIFY status_changed)
    // The details table: a list of rows, each a list of cells {text, colour, bold}.
    Q_PROPERTY(QVariantList details READ details NOTIFY details_changed)
public:
    explicit HealthModule(QString title, QObject *parent = nullptr);
    QString title() const { return title_; }
    QString status() const { return status_; }
    QColor status_colour() const { return status_colour_; }
    QString explanation() const { return explanation_; }
    bool expanded() const { return expanded_; }
    // "down" shows the details, released takes them away.
    void set_expanded(bool on);
    virtual bool content_visible() const { return true; }
    QVariantList details() const { return details_; }

    static QVariantMap cell(const QString &text, const QColor &colour = QColor(), bool bold = false);

signals:
    void status_changed();
    void expanded_changed();
    void details_changed();

protected:
    void set_status(const QString &status, const QColor &colour, const QString &explanation = {});
    void set_details(QVariantList rows);
    // The details table's life: made when expanded, gone when released or the product changes.
    virtual void on_expanded(bool on) { (void)on; }
    // Every board of the product silent (or none).
    bool all_silent() const;

private:
    QString title_;
    QString status_;
    QColor status_colour_;
    QString explanation_;
    bool expanded_ = false;
    QVariantList details_;
};

class CommsStatusModule : public HealthModule {
    Q_OBJECT
public:
    explicit CommsStatusModule(QObject *parent = nullptr);
    void update_status();

protected:
    void on_product(HSProduct *product) override;
    void on_expanded(bool on) override;
};

class LeakStatusModule : public HealthModule {
    Q_OBJECT
public:
    explicit LeakStatusModule(QObject *parent = nullptr);
    // Hue of a temperature or pressure cell (0.7 blue to 0.0 red across its range).
    static QColor temperature_colour(double value);
    static QColor pressure_colour(double value);

protected:
    void on_product(HSProduct *product) override;
    void on_expanded(bool on) override;

private:
    void on_board(Device *device);
    void update_status();
    void rebuild_rows();
    void refresh_rows();

    // Climate board name -> last over-pressure time.
    std::map<QString, double> recorded_;
    std::vector<Device *> climate_;
    std::vector<ProductBoundController::Handle> row_handles_;
    std::map<Device *, std::array<std::optional<double>, 6>> values_;
};

class JointServiceModule : public HealthModule {
    Q_OBJECT
public:
    explicit JointServiceModule(QObject *parent = nullptr);
    bool content_visible() const override { return content_visible_; }
    void update_status();

protected:
    void on_product(HSProduct *product) override;
    void on_expanded(bool on) override;

private:
    void request_odometers();
    void refresh_rows();
    bool content_visible_ = false;
    std::map<Device *, std::vector<double>> odometers_;
    std::vector<ProductBoundController::Handle> row_handles_;
    int generation_ = 0;
};

// One hardware flag's sub-module: its title, help text and level, a table of its count and age
// per board, and the button that reports it for every board that raised it.
class IndividualHardwareStatusErrorModule : public HealthModule {
    Q_OBJECT
    Q_PROPERTY(QString help_text READ help_text CONSTANT)
    Q_PROPERTY(QString level READ level CONSTANT)
    Q_PROPERTY(QString report_text READ report_text NOTIFY report_changed)
    Q_PROPERTY(bool report_enabled READ report_enabled NOTIFY report_changed)
public:
    static constexpr char SEND_REPORT[] = "Send Report";
    static constexpr char SENT_ALL[] = "Sent All";
    static inline std::chrono::milliseconds sent_shown{4000};
    static inline std::chrono::milliseconds refresh_period{1000};
    // Where reports go (tests point it at a local tracker).
    static std::function<MakerSettings()> &report_settings();

    IndividualHardwareStatusErrorModule(HardwareStatus flag, QObject *parent = nullptr);
    HardwareStatus flag() const { return flag_; }
    QString help_text() const { return help_text_; }
    QString level() const { return level_; }
    QString report_text() const { return report_text_; }
    bool report_enabled() const { return report_enabled_; }
    // "59(s)", "1(m)", "-".
    static QString age_text(std::optional<double> seconds);

    void refresh();
    Q_INVOKABLE void send_report();

signals:
    void report_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    QCoro::Task<> send_reports();
    void set_report(const QString &text, bool enabled);

    HardwareStatus flag_;
    QString help_text_;
    QString level_;
    QString report_text_ = QString::fromLatin1(SEND_REPORT);
    bool report_enabled_ = true;
    QTimer refresh_timer_;
};

class HardwareStatusModule : public HealthModule {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> errors READ error_objects NOTIFY errors_changed)
public:
    // Shown elsewhere or ignored.
    static bool shown_here(HardwareStatus flag);

    explicit HardwareStatusModule(QObject *parent = nullptr);
    QList<QObject *> error_objects() const;
    IndividualHardwareStatusErrorModule *error_module(HardwareStatus flag) const;
    void update_errors();

signals:
    void errors_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    std::map<HardwareStatus, std::unique_ptr<IndividualHardwareStatusErrorModule>> made_;
    std::vector<IndividualHardwareStatusErrorModule *> shown_;
};

class MAVoltageModule : public HealthModule {
    Q_OBJECT
    Q_PROPERTY(QString voltage_text READ voltage_text NOTIFY status_changed)
public:
    static constexpr double LOW_VOLTAGE_RECENT_S = 15.0;
    explicit MAVoltageModule(QObject *parent = nullptr);
    QString voltage_text() const { return voltage_text_; }
    void update_status();

protected:
    void on_product(HSProduct *product) override;

private:
    QString voltage_text_ = QStringLiteral("-");
};
