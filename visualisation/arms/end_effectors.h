#pragma once
// How each end effector is drawn on the arm that carries it: its URDF model, the arm link it hangs
// on, its jaw arrows, and the linkage that turns the jaw's travel into the angle of one joint of
// the end-effector model.
#include "HC_Core/devicemanager/end_effectors.h"
#include "visualisation/arms/arm_configurations.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace arm_tables {

struct EffectorEntry {
    QString name;
    QString urdf;        // under visualisation/assets/urdfs
    QString parent_link; // the arm link that carries it
    ARROW kind = ARROW::JAW;
    Vec3 arrow_position{0, 0, 0};
    Vec3 arrow_orientation{0, 0, 0};
    double arrow_scale = 1.0;
    QString driven_joint;
    // The driven joint's value for the jaw joint's model value v (metres for a sliding jaw).
    std::function<double(double)> linkage;

    // (end-effector joint name, joint value): always a finite value.
    std::pair<QString, double> set_push_rod(double v) const;
};

// Fitted end effector -> its entry. ZEZUZOVI_FINGERS has none: no model, no linkage, no arrows.
const std::map<EndEffectors, EffectorEntry> &EFFECTOR_TABLE();
// Null for an end effector without an entry.
const EffectorEntry *effector_entry_for(EndEffectors end_effector);

} // namespace arm_tables
