/*
 * Builds a URDF document as text. The free functions turn a shape and its placement into a Visual
 * holding ready-made geometry XML; link and joint append their elements to one growing body, and
 * text wraps that body in the robot element. Elements appear in the order of the calls, and
 * nothing checks that a joint's parent and child links have been written.
 */
#include "urdf_writer.h"

#include <cmath>

namespace arm_assets {

namespace {

// Ten significant digits hide rounding noise, so 0.1 + 0.2 is written as 0.3, and the decimal
// point does not depend on the locale.
QString num(double v) { return QString::number(v, 'g', 10); }
QString triple(const V3 &v) { return num(v[0]) + ' ' + num(v[1]) + ' ' + num(v[2]); }

} // namespace

Visual cylinder(double radius, double length, V3 xyz, V3 rpy, Colour c)
{
    return {QStringLiteral("<cylinder radius=\"%1\" length=\"%2\"/>").arg(num(radius), num(length)), xyz, rpy, c};
}

Visual box(V3 size, V3 xyz, V3 rpy, Colour c) { return {QStringLiteral("<box size=\"%1\"/>").arg(triple(size)), xyz, rpy, c}; }

Visual sphere(double radius, V3 xyz, Colour c) { return {QStringLiteral("<sphere radius=\"%1\"/>").arg(num(radius)), xyz, {0, 0, 0}, c}; }

Visual mesh(const QString &package_uri, V3 xyz, V3 rpy, Colour c)
{
    return {QStringLiteral("<mesh filename=\"%1\"/>").arg(package_uri), xyz, rpy, c};
}

Visual tube(double radius, double length, Colour c) { return cylinder(radius, std::abs(length), {0, 0, length / 2}, {0, 0, 0}, c); }

void UrdfWriter::link(const QString &name, std::initializer_list<Visual> visuals)
{
    body_ += QStringLiteral("  <link name=\"%1\">\n").arg(name);
    for (const Visual &v : visuals) {
        body_ += QStringLiteral("    <visual>\n      <origin xyz=\"%1\" rpy=\"%2\"/>\n      <geometry>%3</geometry>\n"
                                "      <material name=\"%4\"><color rgba=\"%5 %6 %7 1\"/></material>\n    </visual>\n")
                     .arg(triple(v.xyz), triple(v.rpy), v.geometry, QLatin1String(v.colour.name), num(v.colour.r),
                          num(v.colour.g), num(v.colour.b));
    }
    body_ += QStringLiteral("  </link>\n");
}

void UrdfWriter::joint(const QString &name, const QString &type, const QString &parent, const QString &child, V3 xyz,
                       V3 rpy, V3 axis, const Mimic *mimic)
{
    body_ += QStringLiteral("  <joint name=\"%1\" type=\"%2\">\n    <parent link=\"%3\"/>\n    <child link=\"%4\"/>\n"
                            "    <origin xyz=\"%5\" rpy=\"%6\"/>\n")
                 .arg(name, type, parent, child, triple(xyz), triple(rpy));
    if (type != QLatin1String("fixed")) {
        // Fixed joints do not move, so they get neither an axis nor limits.
        body_ += QStringLiteral("    <axis xyz=\"%1\"/>\n").arg(triple(axis));
        const bool slides = type == QLatin1String("prismatic");
        // Sliding joints get 0.1 m either way, other moving joints about one full turn either way.
        body_ += QStringLiteral("    <limit lower=\"%1\" upper=\"%2\" effort=\"10\" velocity=\"1\"/>\n")
                     .arg(slides ? "-0.1" : "-6.2832", slides ? "0.1" : "6.2832");
    }
    if (mimic)
        body_ += QStringLiteral("    <mimic joint=\"%1\" multiplier=\"%2\" offset=\"0\"/>\n").arg(mimic->joint, num(mimic->multiplier));
    body_ += QStringLiteral("  </joint>\n");
}

QString UrdfWriter::text() const
{
    // Both texts go in with one arg call, so a percent sign inside the body is not taken for a
    // place marker.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<!-- Made by the station's asset generator. -->\n<robot name=\"%1\">\n%2</robot>\n")
        .arg(robot_, body_);
}

} // namespace arm_assets
