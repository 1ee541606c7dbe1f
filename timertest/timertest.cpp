/*
 * Steps an arm through timed demands, with two timers sharing the state in TimerTest. One calls
 * step(), which reads each row's value at step_index_, converts it and passes it to the product;
 * the other polls for a vanished product and for changes in the list on offer. set_product() ties
 * rows to devices and has to come before set_running(true), which otherwise refuses. Both ways of
 * ending a test, by the user or by a lost product, go through set_running(false).
 */
#include "timertest/timertest.h"

#include "HC_Core/sending_switch.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/hs_control_product.h"
#include "products/hs_product.h"
#include "products/product_type.h"

#include <cmath>
#include <numbers>

namespace timertest {

// ---- TestRow ----

TestRow::TestRow(QString title, QStringList values, QString parameter, int device_id, QObject *parent)
    : QObject(parent), title_(std::move(title)), values_(std::move(values)), parameter_(std::move(parameter)),
      device_id_(device_id)
{
}

// Matches parts of the text in any letter case, and the first hit wins: "Pos deg" is Position,
// while a text holding both "vel" and "pos" is Velocity. Text that matches nothing gives None, for
// which step() sends nothing.
TestRow::Demand TestRow::demand() const
{
    const QString p = parameter_.toLower();
    if (p.contains(QLatin1String("vel")))
        return Demand::Velocity;
    if (p.contains(QLatin1String("pos")))
        return Demand::Position;
    if (p.contains(QLatin1String("openloop")))
        return Demand::Openloop;
    return Demand::None;
}

bool TestRow::degrees() const
{
    return parameter_.toLower().contains(QLatin1String("deg"));
}

std::optional<double> TestRow::value_at(int index) const
{
    // A row may have fewer values than the first row; past its own end it yields nothing, so
    // step() skips it.
    if (index < 0 || index >= values_.size())
        return std::nullopt;
    const auto v = input_parsers::finite_number(values_[index]);
    if (!v)
        return std::nullopt;
    // With "Pos deg", a value of 90 becomes about 1.571 rad.
    return degrees() ? *v * std::numbers::pi / 180.0 : *v;
}

void TestRow::set_index(int index)
{
    if (index_ == index)
        return;
    index_ = index;
    emit changed();
}

void TestRow::set_device(int device_id, bool shown)
{
    device_id_ = device_id;
    shown_ = shown;
    // Giving a row a device also enables it again, even if it was switched off before.
    enabled_ = shown;
    emit changed();
}

void TestRow::set_enabled(bool on)
{
    // A hidden row has no device to drive, so it cannot be enabled.
    enabled_ = on && shown_;
    emit changed();
}

void TestRow::set_parameter(const QString &parameter)
{
    parameter_ = parameter;
    emit changed();
}

void TestRow::set_values_text(const QString &text)
{
    QStringList values;
    // Empty parts are dropped before trimming: "0.1,,0" gives two values, but "0.1, ,0" gives
    // three, the middle one empty.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values << part.trimmed();
    values_ = values;
    emit changed();
}

// ---- TimerTest ----

TimerTest::TimerTest(QObject *parent) : QObject(parent)
{
    // One row per joint of the largest arm: velocity steps in rad/s, then and back.
    for (int i = 0; i < ROWS; ++i)
        rows_.append(new TestRow(QStringLiteral("Joint %1").arg(i + 1),
                                 {QStringLiteral("0.1"), QStringLiteral("0"), QStringLiteral("-0.1"), QStringLiteral("0")},
                                 QStringLiteral("Vel"), i + 1, this));
    connect(&timer_, &QTimer::timeout, this, &TimerTest::step);
    // A product that goes stops the test.
    watch_.setInterval(200);
    connect(&watch_, &QTimer::timeout, this, [this] {
        // The QPointer turns null when the product is deleted; removed() covers one that is taken
        // out while its object still exists.
        if (running_ && (!product_ || product_->removed())) {
            set_status(QStringLiteral("The product is gone: test stopped"));
            set_running(false);
        }
        refresh_products();
    });
    watch_.start();
}

TimerTest::~TimerTest()
{
    timer_.stop();
}

void TimerTest::set_status(const QString &text)
{
    if (status_ == text)
        return;
    status_ = text;
    emit status_changed();
}

std::vector<HSProduct *> TimerTest::offered_products()
{
    return ProductType::get_instances_from_type(
        {ProductClassList(ProductType::HS1_ACTUATOR), ProductClassList(ProductType::HS2_ACTUATOR),
         ProductClassList(ProductType::ALTERNATIVE)});
}

QStringList TimerTest::product_names() const
{
    QStringList names;
    for (HSProduct *p : offered_products())
        names << p->product_name();
    return names;
}

QString TimerTest::product_name() const
{
    return product_ ? product_->product_name() : QString();
}

void TimerTest::refresh_products()
{
    const QStringList names = product_names();
    // This runs on each watch tick, so the signal goes out only when the names differ from the
    // last list.
    if (names == offered_names_)
        return;
    offered_names_ = names;
    emit products_changed();
}

void TimerTest::set_product_name(const QString &name)
{
    // With duplicate names the first product wins; an unknown name clears the choice.
    for (HSProduct *p : offered_products())
        if (p->product_name() == name) {
            set_product(p);
            return;
        }
    set_product(nullptr);
}

void TimerTest::take_first_product()
{
    const auto offered = offered_products();
    set_product(offered.empty() ? nullptr : offered.front());
}

void TimerTest::set_product(HSProduct *product)
{
    // A test belongs to its arm: choosing another ends it first.
    if (running_)
        set_running(false);
    // Assigned only after the stop above, because stop_demands() sends its zeros to the product
    // held here.
    product_ = product;
    for (QObject *o : rows_)
        qobject_cast<TestRow *>(o)->set_device(-1, false);
    if (product) {
        const std::vector<int> ids = product->get_active_device_ids();
        // Five active devices fill rows 0 to 4 and leave rows 5 and 6 hidden; devices beyond the
        // last row get none.
        for (size_t i = 0; i < ids.size() && i < size_t(rows_.size()); ++i)
            row(int(i))->set_device(ids[i], true);
    }
    emit products_changed();
}

bool TimerTest::set_duration_text(const QString &text)
{
    const auto v = input_parsers::finite_number(text);
    if (!v || *v <= 0) {
        set_status(QStringLiteral("Step duration: a number of seconds above 0"));
        // The old duration stays in force; the signal makes bound views read it again in place of
        // the refused text.
        emit duration_changed();
        return false;
    }
    duration_ = *v;
    // Restarting begins a full new interval from now. The milliseconds are truncated, so 0.0004 s
    // would give 0, and the floor of 1 keeps the timer from firing continuously.
    if (timer_.isActive())
        timer_.start(std::chrono::milliseconds(std::max<qint64>(1, qint64(duration_ * 1000))));
    set_status(QString());
    emit duration_changed();
    return true;
}

void TimerTest::set_running(bool on)
{
    if (on == running_)
        return;
    if (on) {
        if (!product_ || product_->removed()) {
            set_status(QStringLiteral("Choose a product first"));
            // Nothing changed here, but a bound switch that already flipped needs the signal to
            // read false again.
            emit running_changed();
            return;
        }
        // Has to be set before step() is called below, which returns at once when no test is
        // running.
        running_ = true;
        emit running_changed();
        // Nothing latched by another input may move the arm during the test; the product's own
        // control task then sends the test's demands.
        product_->set_controls_off();
        step_index_ = 0;
        step();
        timer_.start(std::chrono::milliseconds(std::max<qint64>(1, qint64(duration_ * 1000))));
        return;
    }
    running_ = false;
    timer_.stop();
    for (QObject *o : rows_)
        qobject_cast<TestRow *>(o)->set_index(-1);
    stop_demands();
    emit running_changed();
}

// Goes through the product's active devices rather than the rows, so disabled rows and devices
// without a row are zeroed too. The zero is a velocity whatever demand the rows were sending.
void TimerTest::stop_demands()
{
    if (!product_ || product_->removed())
        return;
    for (int id : product_->get_active_device_ids())
        product_->set_velocity(id, 0.0);
}

void TimerTest::step()
{
    if (!running_)
        return;
    if (!product_ || product_->removed()) {
        set_status(QStringLiteral("The product is gone: test stopped"));
        set_running(false);
        return;
    }
    const TestRow *first = row(0);
    // The first row sets the cycle length, even when it is disabled: if it has 4 values and
    // another row has 6, the last two of that row are never sent.
    const int steps = first ? int(first->values().size()) : 0;
    if (steps == 0)
        return;
    // Checked here and not at the increment, because the first row can be shortened between steps:
    // an index of 3 restarts at 0 once only 2 values remain.
    if (step_index_ >= steps)
        step_index_ = 0;
    for (QObject *o : rows_)
        qobject_cast<TestRow *>(o)->set_index(step_index_);
    // Sent while step_index_ still names the step being shown; the increment at the end moves it
    // on without a signal.
    emit step_changed();
    // Null for a product that is not an HSControlProduct; then only the emergency stop can hold
    // the step back.
    auto *controlled = dynamic_cast<HSControlProduct *>(product_.data());
    if (sending_switch::emergency_stop_holds() || (controlled && !controlled->controls_enabled())) {
        QStringList holders;
        if (controlled)
            for (const std::string &h : controlled->control_holds().holders())
                holders << QString::fromStdString(h);
        if (holders.isEmpty())
            holders << QString::fromLatin1(sending_switch::EMERGENCY_STOP_HOLDER);
        set_status(QStringLiteral("Nothing sent: the controls are held by %1").arg(holders.join(QStringLiteral(", "))));
    } else {
        set_status(QString());
        for (QObject *o : rows_) {
            const auto *r = qobject_cast<TestRow *>(o);
            if (!r->enabled() || !r->shown())
                continue;
            const auto value = r->value_at(step_index_);
            if (!value)
                continue;
            switch (r->demand()) {
            case TestRow::Demand::Velocity: product_->set_velocity(r->device_id(), *value); break;
            case TestRow::Demand::Position: product_->set_position(r->device_id(), *value); break;
            case TestRow::Demand::Openloop: product_->set_openloop(r->device_id(), *value); break;
            case TestRow::Demand::None: break;
            }
        }
    }
    // Advances during a hold as well, so the rows keep time and sending resumes at whichever step
    // is then due.
    ++step_index_;
}

} // namespace timertest
