#pragma once
// The timed demand test: it steps the joints of one arm through rows of values, one row per joint.
// Each step sends every enabled row's value at the step's index through the product's own demands
// (set_velocity, set_position, set_openloop), so the product's control task sends them; the index
// wraps at the end of the first row's values.
//
// Starting switches the product's controls off (so nothing latched from another input moves the
// arm) and sends the first step at once. Stopping sets every row's index to -1 and a velocity of 0
// for every device of the product. The test stops by itself when its product goes or another one is
// chosen; while something holds the product's controls (the emergency stop) it sends nothing and
// says so.
#include "products/hs_product.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

namespace timertest {

class TestRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList values READ values NOTIFY changed)
    Q_PROPERTY(QString parameter READ parameter NOTIFY changed)
    Q_PROPERTY(int index READ index NOTIFY changed)
    Q_PROPERTY(int device_id READ device_id NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    enum class Demand { Velocity, Position, Openloop, None };

    TestRow(QString title, QStringList values, QString parameter, int device_id, QObject *parent = nullptr);

    QString title() const { return title_; }
    QStringList values() const { return values_; }
    QString parameter() const { return parameter_; }
    int index() const { return index_; }
    int device_id() const { return device_id_; }
    bool enabled() const { return enabled_; }
    bool shown() const { return shown_; }

    // The demand the parameter names ("vel", "pos", "openloop") and whether its values are degrees.
    Demand demand() const;
    bool degrees() const;
    // The value to send at a step, in the demand's unit; nothing for text that is not a number.
    std::optional<double> value_at(int index) const;

    void set_index(int index);
    void set_device(int device_id, bool shown);
    Q_INVOKABLE void set_enabled(bool on);
    // "Vel", "Pos", "Pos deg", "Openloop", ...: what the row's values are.
    Q_INVOKABLE void set_parameter(const QString &parameter);
    // Comma-separated values; the count may differ from the other rows'.
    Q_INVOKABLE void set_values_text(const QString &text);

signals:
    void changed();

private:
    QString title_;
    QStringList values_;
    QString parameter_;
    int index_ = -1;
    int device_id_;
    bool enabled_ = true;
    bool shown_ = true;
};

class TimerTest : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running WRITE set_running NOTIFY running_changed)
    Q_PROPERTY(QList<QObject *> rows READ rows CONSTANT)
    Q_PROPERTY(int step_index READ step_index NOTIFY step_changed)
    Q_PROPERTY(double duration READ duration NOTIFY duration_changed)
    Q_PROPERTY(QStringList product_names READ product_names NOTIFY products_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY products_changed)
    Q_PROPERTY(QString status READ status NOTIFY status_changed)
public:
    static constexpr char LAYOUT[] = "timertest/TimerTest.qml";
    static constexpr int ROWS = 7;

    explicit TimerTest(QObject *parent = nullptr);
    ~TimerTest() override;

    bool running() const { return running_; }
    Q_INVOKABLE void set_running(bool on);
    QList<QObject *> rows() const { return rows_; }
    TestRow *row(int i) const { return qobject_cast<TestRow *>(rows_.value(i)); }
    int step_index() const { return step_index_; }
    double duration() const { return duration_; }
    // A positive finite number of seconds; anything else is refused (status says why).
    Q_INVOKABLE bool set_duration_text(const QString &text);

    // The arms offered: every product of the first- and second-line actuator types and the
    // alternatives, by name.
    static std::vector<HSProduct *> offered_products();
    QStringList product_names() const;
    QString product_name() const;
    HSProduct *product() const { return product_; }
    Q_INVOKABLE void set_product_name(const QString &name);
    // Stops a running test, then hides and disables every row and gives row i the product's i-th
    // active device.
    void set_product(HSProduct *product);
    // After the layout: the first offered product.
    Q_INVOKABLE void take_first_product();
    Q_INVOKABLE void refresh_products();
    QString status() const { return status_; }

    // One step now (the timer calls it every duration).
    void step();

signals:
    void running_changed();
    void step_changed();
    void duration_changed();
    void products_changed();
    void status_changed();

private:
    void set_status(const QString &text);
    void stop_demands();

    QList<QObject *> rows_;
    bool running_ = false;
    int step_index_ = 0;
    double duration_ = 2.0;
    QPointer<HSProduct> product_;
    QTimer timer_;
    QTimer watch_;
    QString status_;
    QStringList offered_names_;
};

} // namespace timertest
