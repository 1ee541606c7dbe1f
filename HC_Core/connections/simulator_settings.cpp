/*
 * Converts between the loosely typed parameter list of a simulator instruction and typed settings.
 * Reading is all or nothing: each joint list and board id is checked on its own, then ids are
 * compared across all boards, and the first unusable value refuses the whole list. Writing uses
 * the longest joint form, so reading it back needs no defaults.
 */
#include "HC_Core/connections/simulator_settings.h"

#include <QVariant>

#include <cmath>
#include <set>

namespace {

constexpr int MAX_BOARD_ID = 254; // 255 addresses every board

// The conversion also accepts numeric text; isfinite() then rejects infinities and NaN, which
// would slip through the later comparisons of limits.
std::optional<double> number(const QVariant &v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<int> whole_number(const QVariant &v)
{
    const auto d = number(v);
    // Checked while still a double, so 13.0 passes, 1.5 does not, and the cast below stays within
    // int's range.
    if (!d || *d != std::trunc(*d) || *d < 0 || *d > MAX_BOARD_ID)
        return std::nullopt;
    return int(*d);
}

// Null or missing: no board. Anything else must be a usable id.
bool optional_board_id(const QVariantList &params, qsizetype index, std::optional<int> &out)
{
    // Success with out left empty, so the caller can tell an absent board from an unusable id.
    if (params.size() <= index || params[index].isNull())
        return true;
    out = whole_number(params[index]);
    return out.has_value();
}

std::optional<SimulatedJointSpec> joint_from(const QVariant &v)
{
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList fields = v.toList();
    // Optional limits come in pairs, so six or eight fields mean half a pair.
    if (fields.size() != 5 && fields.size() != 7 && fields.size() != 9)
        return std::nullopt;
    std::vector<double> n;
    // Numbers start at field 2, so n[0] is the initial position and n holds 3, 5 or 7 values.
    for (qsizetype i = 2; i < fields.size(); ++i) {
        const auto d = number(fields[i]);
        if (!d)
            return std::nullopt;
        n.push_back(*d);
    }
    const auto id = whole_number(fields[0]);
    // Not read with whole_number(), whose upper bound is for board ids: a type may be 255.
    const auto type = number(fields[1]);
    if (!id || !type || *type != std::trunc(*type) || *type < 0 || *type > 255)
        return std::nullopt;
    SimulatedJointSpec j;
    j.device_id = *id;
    j.device_type = int(*type);
    j.initial_position = n[0];
    j.max_position = n[1];
    j.min_position = n[2];
    j.factory_max_position = n.size() > 3 ? n[3] : j.max_position;
    j.factory_min_position = n.size() > 3 ? n[4] : j.min_position;
    if (n.size() > 5) {
        j.max_velocity = n[5];
        j.min_velocity = n[6];
    }
    // Equal limits pass, as an endless rotate joint has both at 0. The initial position is not
    // compared with the limits.
    if (j.min_position > j.max_position || j.factory_min_position > j.factory_max_position ||
        j.min_velocity > j.max_velocity)
        return std::nullopt;
    return j;
}

} // namespace

std::optional<SimulatorSettings> SimulatorSettings::from_params(const QVariantList &params)
{
    if (params.isEmpty() || params.size() > 3 || params[0].typeId() != QMetaType::QVariantList)
        return std::nullopt;
    SimulatorSettings s;
    for (const QVariant &v : params[0].toList()) {
        auto joint = joint_from(v);
        if (!joint)
            return std::nullopt;
        s.joints.push_back(*joint);
    }
    if (!optional_board_id(params, 1, s.base_comms_device_id) || !optional_board_id(params, 2, s.compute_device_id))
        return std::nullopt;
    // One set for joints and both boards; insert() reports false for an id already present.
    std::set<int> ids;
    for (const auto &j : s.joints)
        if (!ids.insert(j.device_id).second)
            return std::nullopt;
    for (const auto &board : {s.base_comms_device_id, s.compute_device_id})
        if (board && !ids.insert(*board).second)
            return std::nullopt;
    return s;
}

QVariantList SimulatorSettings::to_params() const
{
    QVariantList joint_list;
    // The outer QVariant keeps each joint as one nested element; appending the bare list would
    // merge its fields into joint_list.
    for (const auto &j : joints)
        joint_list.append(QVariant(QVariantList{j.device_id, j.device_type, j.initial_position, j.max_position,
                                                j.min_position, j.factory_max_position, j.factory_min_position,
                                                j.max_velocity, j.min_velocity}));
    // An absent board becomes a null value, which keeps the compute id in third place when there
    // is no base comms board.
    const auto id = [](const std::optional<int> &v) { return v ? QVariant(*v) : QVariant(); };
    return {QVariant(joint_list), id(base_comms_device_id), id(compute_device_id)};
}
