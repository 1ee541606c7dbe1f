#pragma once
// Writes the station's own URDF models: links with box, cylinder, sphere and mesh visuals, and the
// joints between them. Used only by the asset generator.
#include <QString>

#include <array>

namespace arm_assets {

using V3 = std::array<double, 3>;

struct Colour {
    const char *name;
    double r, g, b;
};
inline constexpr Colour DARK{"dark", 0.18, 0.19, 0.21};
inline constexpr Colour GREY{"grey", 0.55, 0.57, 0.6};
inline constexpr Colour ORANGE{"orange", 0.9, 0.45, 0.1};
inline constexpr Colour STEEL{"steel", 0.75, 0.77, 0.8};
inline constexpr Colour YELLOW{"yellow", 0.95, 0.8, 0.15};

// One visual of a link, placed in the link's frame.
struct Visual {
    QString geometry; // the <geometry> content
    V3 xyz{0, 0, 0};
    V3 rpy{0, 0, 0};
    Colour colour = GREY;
};

Visual cylinder(double radius, double length, V3 xyz = {0, 0, 0}, V3 rpy = {0, 0, 0}, Colour c = GREY);
Visual box(V3 size, V3 xyz = {0, 0, 0}, V3 rpy = {0, 0, 0}, Colour c = GREY);
Visual sphere(double radius, V3 xyz = {0, 0, 0}, Colour c = GREY);
Visual mesh(const QString &package_uri, V3 xyz = {0, 0, 0}, V3 rpy = {0, 0, 0}, Colour c = STEEL);
// A tube of `radius` from the link's origin `length` metres along +Z (or -Z for a negative length).
Visual tube(double radius, double length, Colour c = GREY);

struct Mimic {
    QString joint;
    double multiplier = 1.0;
};

class UrdfWriter {
public:
    explicit UrdfWriter(const QString &robot) : robot_(robot) {}

    void link(const QString &name, std::initializer_list<Visual> visuals = {});
    // `type`: revolute, prismatic or fixed. Angles in radians.
    void joint(const QString &name, const QString &type, const QString &parent, const QString &child, V3 xyz,
               V3 rpy = {0, 0, 0}, V3 axis = {0, 0, 1}, const Mimic *mimic = nullptr);
    void fixed(const QString &name, const QString &parent, const QString &child, V3 xyz, V3 rpy = {0, 0, 0})
    {
        joint(name, QStringLiteral("fixed"), parent, child, xyz, rpy);
    }

    QString text() const;

private:
    QString robot_;
    QString body_;
};

} // namespace arm_assets
