/*
 * Hangs an adjustable Probe on the arm model's probe link and funnels its three dimension setters
 * through one checked path that rebuilds it when a whole number really changes.
 */
#include "visualisation/arms/vis_arm_probe.h"

#include "hc_logging.h"
#include "visualisation/arms/arm_assets_folder.h"

#include <cmath>

VisArmProbe::VisArmProbe(ProductArm &product, const nlohmann::json &section, VisWidget *view) : VisArm(product, section, view)
{
    scene3d::Object3D *link = arm()->link(QStringLiteral("velto_probe_link"));
    if (!link) {
        hc_logging::getLogger("visualisation.arms.vis_arm_probe")->error("The probe arm's model has no velto_probe_link");
        return;
    }
    probe_ = new Probe(arm_assets_folder::models(), link);
    link->add(probe_);
    probe_->rebuild(offset_, length_, diameter_);
}

void VisArmProbe::set(int &field, double value)
{
    // Checked before the cast, because converting a NaN or an out-of-range double to int is
    // undefined. Truncation follows: 25.4 becomes 25, equal to the default, so nothing is rebuilt.
    if (!std::isfinite(value) || std::abs(value) > 1e6)
        return;
    const int whole = int(std::trunc(value));
    if (whole <= 0 || whole == field)
        return;
    field = whole;
    if (probe_)
        probe_->rebuild(offset_, length_, diameter_);
}

void VisArmProbe::set_probe_offset(double value) { set(offset_, value); }
void VisArmProbe::set_probe_length(double value) { set(length_, value); }
void VisArmProbe::set_probe_diameter(double value) { set(diameter_, value); }
