/*
 * Keeps the limit bars and the switch in step through one pointer, shown_on_: it names the arm
 * whose bars were turned on, and null means off. A refresh, a product change and destruction hide
 * the bars on that arm, not on whichever arm product() returns by then.
 */
#include "hudpanels/modules/product_setup_modules/joint_limits_module.h"

#include "products/arm_display.h"
#include "products/base_products.h"

JointLimitsModule::JointLimitsModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("JointLimitsModule"), QString::fromLatin1(LAYOUT), parent)
{
}

JointLimitsModule::~JointLimitsModule()
{
    if (shown_on_ && shown_on_->joint_limit_visualisation)
        shown_on_->joint_limit_visualisation->hide_joint_limits();
}

void JointLimitsModule::set_show_limits(bool on)
{
    if (!on) {
        // Whichever arm they were shown on, also one this module no longer shows.
        if (shown_on_ && shown_on_->joint_limit_visualisation)
            shown_on_->joint_limit_visualisation->hide_joint_limits();
        // Read before the pointer is cleared, so switching off twice signals once.
        const bool changed = !shown_on_.isNull();
        shown_on_ = nullptr;
        if (changed)
            emit values_changed();
        return;
    }
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!arm || !arm->joint_limit_visualisation || shown_on_ == arm)
        return;
    arm->joint_limit_visualisation->show_joint_limits();
    shown_on_ = arm;
    emit values_changed();
}

void JointLimitsModule::refresh() { set_show_limits(false); }

void JointLimitsModule::on_product(HSProduct *) { set_show_limits(false); }
