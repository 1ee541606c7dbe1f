/*
 * Shows and edits the mounting pose held by the product's MountingPositionManager, which is looked
 * up afresh on each use. Texts flow one way: the manager signals a change, show_pose rebuilds all
 * six texts from it, and values_changed tells the view. Apply goes the other way, parsing every
 * text before it writes any. Without an arm or a manager the texts are dashes and writes are
 * refused.
 */
#include "hudpanels/modules/product_setup_modules/mounting_configuration.h"

#include "hudpanels/modules/panel_base/input_parsers.h"
#include "manager/mounting_position_manager.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"

#include <cmath>
#include <numbers>

namespace {

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

QString no_decimals(double v) { return QString::number(v, 'f', 0); }

// Takes a QPointer, so a board that is deleted before this runs is skipped. The reply is not used
// here; the texts change only when the manager signals a new pose.
QCoro::Task<> read_pose(QPointer<Device> board)
{
    if (!board)
        co_return;
    if (MountingBase *mounting = board->capability<MountingBase>())
        co_await mounting->get_km_mount_pos_rot();
}

} // namespace

MountingConfigurationModule::MountingConfigurationModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("MountingConfigurationModule"), QString::fromLatin1(LAYOUT), parent)
{
}

MountingConfigurationModule::~MountingConfigurationModule() { set_edit(false); }

MountingPositionManager *MountingConfigurationModule::manager() const
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    return arm ? dynamic_cast<MountingPositionManager *>(arm->mounting_position_manager.get()) : nullptr;
}

QString MountingConfigurationModule::feedback_str() const
{
    MountingPositionManager *m = manager();
    return m ? m->feedback_str() : QString();
}

// True only while the manager that was switched on is still the one of the current product.
bool MountingConfigurationModule::edit() const { return editing_ && editing_ == manager() && editing_->edit(); }

void MountingConfigurationModule::set_edit(bool on)
{
    if (!on) {
        // Also the manager of a product this module no longer shows.
        if (editing_)
            editing_->set_edit(false);
        editing_ = nullptr;
        emit values_changed();
        return;
    }
    MountingPositionManager *m = manager();
    if (!m)
        return;
    m->set_edit(true);
    editing_ = m;
    // Sent after editing_ is set, because edit() reads it; a signal from the manager during the
    // call above would still find the old value.
    emit values_changed();
}

void MountingConfigurationModule::on_product(HSProduct *)
{
    // Works through editing_, not manager(), so it reaches the manager of the previous product.
    set_edit(false);
    for (const auto &c : connections_)
        disconnect(c);
    connections_.clear();
    if (MountingPositionManager *m = manager()) {
        connections_.push_back(connect(m, &MountingPositionManager::mounting_position_changed, this, [this] { show_pose(); }));
        connections_.push_back(connect(m, &MountingPositionManager::feedback_str_changed, this, [this] { emit values_changed(); }));
        connections_.push_back(connect(m, &MountingPositionManager::edit_changed, this, [this] { emit values_changed(); }));
    }
    show_pose();
}

void MountingConfigurationModule::on_hidden() { set_edit(false); }

void MountingConfigurationModule::show_pose()
{
    MountingPositionManager *m = manager();
    if (!m) {
        texts_ = QStringList(6, QStringLiteral("-"));
    } else {
        const auto pose = m->mounting_position();
        // A pose of 0.1234 m and pi/2 rad reads "123" and "90".
        texts_ = {no_decimals(pose[0] * 1000.0), no_decimals(pose[1] * 1000.0), no_decimals(pose[2] * 1000.0),
                  no_decimals(degrees(pose[3])), no_decimals(degrees(pose[4])),   no_decimals(degrees(pose[5]))};
    }
    emit values_changed();
}

void MountingConfigurationModule::refresh()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    show_pose();
    if (arm && arm->mounting_position_device())
        start(read_pose(arm->mounting_position_device()), "mounting pose");
}

bool MountingConfigurationModule::apply(const QStringList &texts)
{
    MountingPositionManager *m = manager();
    if (!m)
        return false;
    std::array<double, 6> values{};
    for (int i = 0; i < 6; ++i) {
        // value(i) gives an empty text when the list is shorter than six, where indexing would go
        // out of range.
        const auto v = input_parsers::finite_number(texts.value(i));
        if (!v) {
            set_status(QStringLiteral("The mounting pose takes numbers only; nothing was changed."));
            show_pose();
            return false;
        }
        values[size_t(i)] = *v;
    }
    m->set_mounting_position({values[0] / 1000.0, values[1] / 1000.0, values[2] / 1000.0, radians(values[3]),
                              radians(values[4]), radians(values[5])});
    set_status(QString());
    // Rebuilds the texts from the manager, so a typed 123.4 is passed on as 0.1234 m but shown
    // without its decimal.
    show_pose();
    return true;
}
