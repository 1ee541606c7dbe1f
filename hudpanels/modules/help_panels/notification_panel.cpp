/*
 * Raises and withdraws the notices that offer a jaw zeroing run. update_notifications adds at most
 * one notice per product and starts the timer, and each tick runs watch, which drops the notices
 * whose jaw is gone or whose flag is missing or old. The timer stops when no notice is left, so an
 * idle panel does no polling. A notice holds its product weakly, and both zero_jaws and watch look
 * the jaw up afresh through jaw_of.
 */
#include "hudpanels/modules/help_panels/notification_panel.h"

#include "HC_Core/enums/packets.h"
#include "products/base_products.h"

#include <algorithm>

namespace {

// Null for a null product, a product that is not an arm, a removed arm or one without joints, so
// callers need only one check.
Device *jaw_of(const HSProduct *product)
{
    auto *arm = dynamic_cast<const ProductArm *>(product);
    if (!arm || arm->removed() || arm->joints_list().empty())
        return nullptr;
    return arm->joints_list().front();
}

} // namespace

NotificationJawZero::NotificationJawZero(HSProduct *product, QObject *parent) : QObject(parent), product_(product)
{
    // Qt clears QPointers before it emits destroyed, so a reader woken by this signal gets the
    // bare "Product: " prefix.
    connect(product, &QObject::destroyed, this, &NotificationJawZero::product_name_changed);
}

QString NotificationJawZero::product_name() const
{
    return QStringLiteral("Product: ") + (product_ ? product_->product_name() : QString());
}

QStringList NotificationJawZero::currents() const
{
    QStringList out;
    for (const auto &[name, value] : CURRENTS)
        out << name;
    return out;
}

void NotificationJawZero::set_current_setting(const QString &setting)
{
    // An unknown label is dropped, which keeps current_setting_ a key of CURRENTS for the lookup
    // in zero_jaws.
    const bool known = std::any_of(CURRENTS.begin(), CURRENTS.end(), [&](const auto &c) { return c.first == setting; });
    if (!known || setting == current_setting_)
        return;
    current_setting_ = setting;
    emit current_setting_changed();
}

bool NotificationJawZero::zero_jaws()
{
    Device *jaw = jaw_of(product_);
    if (!jaw)
        return false;
    int current = -1000;
    for (const auto &[name, value] : CURRENTS)
        if (name == current_setting_)
            current = value;
    return jaw->send(int(PacketID::AUTO_LIMIT_CURRENT_DEMAND), PacketValue::floats({float(current)}));
}

ZVNotificationPanel::ZVNotificationPanel(QObject *parent) : QObject(parent)
{
    timer_.setInterval(watch_period);
    connect(&timer_, &QTimer::timeout, this, &ZVNotificationPanel::watch);
}

ZVNotificationPanel::~ZVNotificationPanel() = default;

QList<QObject *> ZVNotificationPanel::notice_objects() const
{
    return QList<QObject *>(notices_.begin(), notices_.end());
}

NotificationJawZero *ZVNotificationPanel::notice(const HSProduct *product) const
{
    for (auto *n : notices_)
        if (n->product() == product)
            return n;
    return nullptr;
}

void ZVNotificationPanel::update_notifications(HSProduct *product, int, HardwareStatus, int)
{
    // Repeated reports for one product do not stack. The flag itself is not examined here: a
    // notice whose jaw lacks it goes at the next watch.
    if (!product || product->removed() || notice(product))
        return;
    notices_.push_back(new NotificationJawZero(product, this));
    emit notices_changed();
    if (!timer_.isActive()) {
        // watch_period can be changed at run time, so it is read again at each start.
        timer_.setInterval(watch_period);
        timer_.start();
    }
}

void ZVNotificationPanel::watch()
{
    // Collected first, because remove erases from notices_ and would invalidate the loop's
    // iterators.
    std::vector<NotificationJawZero *> done;
    for (auto *n : notices_) {
        // The jaw is the arm's first joint whatever its id: a prefix change moves it, not the need.
        Device *jaw = jaw_of(n->product());
        if (!jaw) {
            done.push_back(n);
            continue;
        }
        const auto &counter = jaw->processed_hw_status_counter.get();
        const auto entry = counter ? counter->find(HardwareStatus::JAW_ZERO_REQUIRED) : HwStatusCounter::const_iterator{};
        // A flag last seen 12 s ago ends the notice with the default limit of 10 s; one seen 9 s
        // ago keeps it.
        if (!counter || entry == counter->end() ||
            std::chrono::duration<double>(jaw->clock.now() - entry->second.last_seen) > STALE_AFTER)
            done.push_back(n);
    }
    for (auto *n : done)
        remove(n);
    if (notices_.empty())
        timer_.stop();
}

void ZVNotificationPanel::remove(NotificationJawZero *n)
{
    std::erase(notices_, n);
    // Deletion waits for the event loop, so listeners to notices_changed can still touch the old
    // pointer.
    n->deleteLater();
    emit notices_changed();
}
