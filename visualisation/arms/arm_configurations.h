#pragma once
// How each arm product is drawn: its URDF model and, for every movable joint of that model, the
// joint's initial value and where its clickable arrows and telemetry ring sit. Constant data of
// the program; the URDF files lie beside it under visualisation/assets/urdfs.
#include <QColor>
#include <QString>

#include <array>
#include <map>
#include <optional>

namespace arm_tables {

using Vec3 = std::array<double, 3>;

// What a joint offers to click. EFFECTOR: whatever the fitted end effector's entry says.
enum class ARROW { NONE = 0, REVOLUTE = 1, PRISMATIC = 2, JAW = 3, EFFECTOR = 4 };

struct JointRecord {
    // Device units: radians, or millimetres for sliding joints.
    double initial = 0;
    ARROW kind = ARROW::NONE;
    Vec3 arrow_position{0, 0, 0}; // metres, on the joint's parent link
    Vec3 arrow_orientation{0, 0, 0}; // degrees
    Vec3 arrow_scale{1, 1, 1};
    // Index into the widget kit's AXIS_DEVICE_COLORS.
    int colour = 0;
    std::optional<Vec3> indicator_position_given;
    std::optional<Vec3> indicator_orientation_given;
    Vec3 indicator_scale{0.03, 0.02, 0.005};

    Vec3 indicator_position() const { return indicator_position_given.value_or(arrow_position); }
    // The ring faces the other way from the arrows: its X angle turns half a turn, kept in -180..180.
    Vec3 indicator_orientation() const;
    QColor color() const;
};

struct ArmEntry {
    QString name;
    // Under visualisation/assets/urdfs; empty when the product's configuration names the file.
    QString urdf;
    std::map<QString, JointRecord> joints;

    // Throws std::out_of_range naming the joint when the entry holds no record for it.
    const JointRecord &joint(const QString &name) const;
};

// Product class name -> its arm entry.
const std::map<QString, ArmEntry> &ARM_TABLE();
// Throws std::out_of_range "No arm table entry for <class>" for a class the table does not hold.
const ArmEntry &arm_entry_for(const QString &product_class);

} // namespace arm_tables
