/*
 * Keeps one status row per product and turns device faults into a status word, colours and a
 * count. The grid rebuilds its rows from the arm and master arm instance lists, directly on
 * creation or when shown, and through a queued call when the product model asks. A row watches its
 * product's name and its devices' counters and connections through bound_; a counter change
 * recomputes the status first, then may raise the count and open the Status tab. Pressing a row
 * selects its product, opens the health panel and clears the count.
 */
#include "hudpanels/modules/help_panels/error_summary_grid.h"

#include "hc_navigator/hc_navigator.h"
#include "hudpanels/modules/product_health.h"
#include "products/arm_display.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"
#include "products/selected_device_manager.h"
#include "zvstyle_v3/zvstyle.h"

#include <QTimer>

#include <algorithm>

using namespace zvstyle_v3::colors;

ProductStatusButtonBox::ProductStatusButtonBox(HSProduct *product, QObject *parent) : QObject(parent)
{
    bound_.set_product(product);
    bound_.on_product_gone = [this] { update_status(); };
    bound_.bind(product, product->name, [this] { update_status(); });
    // The devices are read once here, so a row follows the set its product had when the row was
    // made.
    for (Device *d : product_health::product_devices(product)) {
        bound_.bind(d, d->processed_hw_status_counter, [this, d] { on_counter(d); });
        bound_.bind(d, d->connected, [this] { update_status(); });
    }
    update_status();
}

ProductStatusButtonBox::~ProductStatusButtonBox() = default;

QString ProductStatusButtonBox::recent_count() const
{
    // Empty at zero; 99 gives "99" and 100 gives "99+".
    if (fault_count_ <= 0)
        return {};
    return fault_count_ > 99 ? QStringLiteral("99+") : QString::number(fault_count_);
}

void ProductStatusButtonBox::update_status()
{
    HSProduct *p = product();
    const std::vector<Device *> devices = product_health::product_devices(p);
    QString status = QStringLiteral("OK");
    QColor button = WARNING_GREEN, led = WARNING_GREEN;
    const bool any_error = std::any_of(devices.begin(), devices.end(), [](Device *d) {
        const auto &c = d->processed_hw_status_counter.get();
        return c && !c->empty();
    });
    // A connection state without a value counts as silent, whereas a counter without one counts as
    // no error.
    const bool any_silent =
        std::any_of(devices.begin(), devices.end(), [](Device *d) { return !d->connected.get().value_or(false); });
    // Faults win over lost communication: a product with one faulty and one silent device reads
    // ERROR. A master arm is judged by its own rule alone, so any_silent plays no part for it.
    if (any_error) {
        status = QStringLiteral("ERROR");
        button = led = WARNING_RED;
    } else if (auto *ma = dynamic_cast<MasterArm *>(p)) {
        // Only a master arm of known size whose silent boards are the ones it does not have.
        if (!product_health::master_arm_silent_boards_expected(*ma)) {
            status = QStringLiteral("NO COMS");
            button = WARNING_ORANGE;
            led = WARNING_GRAY;
        }
    } else if (!p || devices.empty() || any_silent) {
        status = QStringLiteral("NO COMS");
        button = WARNING_ORANGE;
        led = WARNING_GRAY;
    }
    // With the product gone the last known name is kept.
    const QString name = p ? p->product_name() : product_name_;
    if (status == status_ && button == button_colour_ && led == led_colour_ && name == product_name_)
        return;
    status_ = status;
    button_colour_ = button;
    led_colour_ = led;
    product_name_ = name;
    emit changed();
}

void ProductStatusButtonBox::on_counter(Device *device)
{
    const auto &counter = device->processed_hw_status_counter.get();
    update_status();
    if (!counter || counter->empty())
        return;
    // JAW_ZERO_REQUIRED standing alone adds nothing to the count but still opens the Status tab
    // below. begin() is valid because an empty counter has returned above.
    if (counter->size() > 1 || counter->begin()->first != HardwareStatus::JAW_ZERO_REQUIRED) {
        ++fault_count_;
        emit changed();
    }
    if (HCNavigator *navigator = HCNavigator::instance())
        navigator->open_status_tab();
}

void ProductStatusButtonBox::open_health_panel()
{
    update_status();
    if (SelectedDeviceManager::instance && product())
        SelectedDeviceManager::instance->set_selected_device(product());
    if (HCNavigator *navigator = HCNavigator::instance())
        navigator->open_health_panel();
    fault_count_ = 0;
    emit changed();
}

ZVErrorSummaryGrid::ZVErrorSummaryGrid(QObject *parent) : QObject(parent)
{
    update_product_list();
    arm_display::makers().update_error_grid_products = [this] {
        // Called from inside a product's construction or removal: the list is rebuilt once the
        // product is complete (or gone).
        if (update_pending_)
            return;
        update_pending_ = true;
        // The grid is the timer's context object, so a rebuild still queued when the grid is
        // destroyed does not run.
        QTimer::singleShot(0, this, [this] {
            update_pending_ = false;
            update_product_list();
        });
    };
}

ZVErrorSummaryGrid::~ZVErrorSummaryGrid()
{
    // The installed function captures this and must not outlive the grid.
    arm_display::makers().update_error_grid_products = {};
}

QList<QObject *> ZVErrorSummaryGrid::row_objects() const
{
    return QList<QObject *>(rows_.begin(), rows_.end());
}

ProductStatusButtonBox *ZVErrorSummaryGrid::row(const HSProduct *product) const
{
    for (auto *r : rows_)
        if (r->product() == product)
            return r;
    return nullptr;
}

void ZVErrorSummaryGrid::set_shown(bool shown)
{
    if (shown)
        update_product_list();
}

void ZVErrorSummaryGrid::update_product_list()
{
    std::vector<HSProduct *> products(ProductArm::instances().begin(), ProductArm::instances().end());
    for (MasterArm *ma : MasterArm::instances())
        products.push_back(ma);
    // A product that stays keeps its row (and its fault count): showing the tab, which a new
    // fault does, must not reset what it counts.
    const std::vector<ProductStatusButtonBox *> old = rows_;
    std::vector<ProductStatusButtonBox *> rows;
    for (HSProduct *p : products) {
        if (!p || p->removed())
            continue;
        // Claimed rows leave rows_, so what remains after the loop belongs to products no longer
        // listed. With rows for A and B and products B and C, B is kept, C gets a new row and A is
        // left over.
        ProductStatusButtonBox *kept = row(p);
        if (kept)
            std::erase(rows_, kept);
        rows.push_back(kept ? kept : new ProductStatusButtonBox(p, this));
    }
    for (auto *r : rows_) {
        r->stop_following();
        // Deleted later, since a view may hold these objects until rows_changed gives it the new
        // list.
        r->deleteLater();
    }
    const bool same = rows == old;
    rows_ = std::move(rows);
    if (!same)
        emit rows_changed();
}
