/*
 * Builds the arrow pairs drawn at a joint and turns mouse events on them into joint commands. Each
 * arrow object has two halves; a subclass constructor fills them with meshes and then calls
 * finish, which gives each half its pick id and the shared material. An ArrowWidget handles one
 * half: a press commands the joint in its direction, and the release or the widget's destruction
 * stops it. Both widgets of a pair recolour the same arrow object, so the highlight covers both
 * halves.
 */
#include "visualisation/control/joint_arrows.h"

#include "hc_logging.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/control/arm_picking.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/scene3d/stl_loader.h"

#include <algorithm>

namespace {

// Arrow meshes are read once and copied into each arrow.
scene3d::Mesh *load_arrow(const char *model, const scene3d::Material &material)
{
    const QString path = arm_assets_folder::models() + QLatin1Char('/') + QLatin1String(model);
    auto loaded = scene3d::StlLoader::load(path, material);
    if (!loaded.mesh) {
        hc_logging::getLogger("visualisation.control.joint_arrows")->error("{}", loaded.error.toStdString());
        // The caller tests for null and leaves the holder empty, so a mesh that fails to load
        // costs the picture of one arrow and not the whole pair.
        return nullptr;
    }
    return loaded.mesh.release();
}

} // namespace

ArrowObject::ArrowObject(int first_id, int second_id, QQuick3DNode *parent)
    : scene3d::Object3D(parent), ids_{first_id, second_id}
{
    for (auto &half : halves_) {
        half = new scene3d::Object3D(this);
        add(half);
    }
}

void ArrowObject::finish()
{
    // This has to follow the last add_arrow: a mesh added afterwards would miss the marking done
    // here.
    for (int i = 0; i < 2; ++i)
        arm_picking::mark(halves_[size_t(i)], ids_[size_t(i)]);
    apply();
}

scene3d::Object3D *ArrowObject::add_arrow(int i, const char *model, const scene3d::Angles &position,
                                          const scene3d::Angles &rotation, double scale)
{
    scene3d::Object3D *half = halves_[size_t(i)];
    auto *holder = new scene3d::Object3D(half);
    half->add(holder);
    holder->set_position(position);
    holder->set_rotation(rotation);
    holder->set_scale(scale, scale, scale);
    // The mesh hangs under a holder that carries position, rotation and scale, so the half itself
    // stays at the origin and can take several arrows placed differently.
    if (scene3d::Mesh *mesh = load_arrow(model, scene3d::Material::coloured(colour_, specular_))) {
        mesh->setParent(holder);
        holder->add(mesh);
    }
    return holder;
}

void ArrowObject::set_color(const QColor &colour)
{
    colour_ = colour;
    // Recomputing from the current intensity keeps a held or hovered arrow highlighted when its
    // base colour changes.
    set_color_intensity(intensity_);
}

void ArrowObject::set_specular(double grey)
{
    specular_ = grey;
    apply();
}

void ArrowObject::set_color_intensity(double v)
{
    intensity_ = std::clamp(v, 0.0, 1.0);
    const QColor hsv = colour_.toHsv();
    // Moves the brightness part of the way to 1: a colour of value 0.5 shows 0.75 at intensity
    // 0.5, 0.875 at 0.75 and 1.0 at intensity 1.
    const double value = hsv.valueF() + intensity_ * (1.0 - hsv.valueF());
    // Qt reports hue -1 for greys, which fromHsvF does not accept as a chromatic hue, so 0 is
    // used. With saturation forced to 1, a grey therefore shows as red.
    shown_ = QColor::fromHsvF(hsv.hueF() < 0 ? 0 : hsv.hueF(), 1.0, float(value), colour_.alphaF());
    apply();
}

void ArrowObject::apply()
{
    set_material(scene3d::Material::coloured(shown_, specular_, shown_.alphaF()));
}

RevoluteArrows::RevoluteArrows(int cw_id, int ccw_id, bool twin, QQuick3DNode *parent) : ArrowObject(cw_id, ccw_id, parent)
{
    // Clockwise arrows are counter-clockwise ones turned over; the second of each pair sits
    // opposite the first.
    add_arrow(0, "curved_arrow.stl", {0, 0, 0}, {0, 180, 0});
    add_arrow(1, "curved_arrow.stl", {0, 0, 0.005}, {0, 0, 0});
    // The twin arrows join the same two halves, so four meshes still answer to only two pick ids.
    if (twin) {
        add_arrow(0, "curved_arrow.stl", {0, 0, 0}, {0, 180, 180});
        add_arrow(1, "curved_arrow.stl", {0, 0, 0.005}, {0, 0, 180});
    }
    finish();
    set_color(QColor::fromRgbF(0.5f, 0, 0));
}

PrismaticArrows::PrismaticArrows(int up_id, int down_id, QQuick3DNode *parent) : ArrowObject(up_id, down_id, parent)
{
    // Set before the arrows are added because add_arrow reads it for each mesh's material.
    specular_ = 0.35;
    add_arrow(0, "straight_arrow.stl", {0, 0.005, 0}, {0, 0, 0}, 0.001);
    add_arrow(1, "straight_arrow.stl", {0, -0.005, 0}, {0, 0, 180}, 0.001);
    finish();
}

JawArrows::JawArrows(int open_id, int close_id, QQuick3DNode *parent) : ArrowObject(open_id, close_id, parent)
{
    // Open: pointing out to either side. Close: two arrows meeting from below the jaw.
    add_arrow(0, "straight_arrow.stl", {0.005, 0, 0}, {0, 0, -90}, 0.001);
    add_arrow(0, "straight_arrow.stl", {-0.005, 0, 0.005}, {0, 180, -90}, 0.001);
    add_arrow(1, "straight_arrow.stl", {0.02, -0.04, 0}, {0, 0, 45 + 90}, 0.001);
    add_arrow(1, "straight_arrow.stl", {-0.02, -0.04, 0.005}, {0, 180, 45 + 90}, 0.001);
    finish();
}

// --- ArrowWidget -----------------------------------------------------------------------------------

ArrowWidget::ArrowWidget(JointController &controller, ArrowObject &arrows, double arrow_direction)
    : direction(arrow_direction), controller_(controller), arrows_(arrows)
{
}

ArrowWidget::~ArrowWidget()
{
    // The controller is used here, so it must still be alive when its widgets are destroyed.
    if (grabbed)
        controller_.stop_joint();
}

void ArrowWidget::on_touch_down(const picking::PickEvent &event)
{
    // A press with another button leaves grabbed false, so its release is ignored as well.
    if (event.button != Qt::LeftButton && event.button != Qt::NoButton)
        return;
    grabbed = true;
    controller_.command_joint(direction);
    arrows_.set_color_intensity(HELD);
}

void ArrowWidget::on_touch_up(const picking::PickEvent &)
{
    // A release without an accepted press must not stop the joint, which something else may be
    // driving.
    if (!grabbed)
        return;
    grabbed = false;
    controller_.stop_joint();
    arrows_.set_color_intensity(hover ? HOVERED : IDLE);
}

void ArrowWidget::on_hover_on(const picking::PickEvent &)
{
    hover = true;
    // Being held outranks hovering: a pointer that leaves and re-enters during a press changes
    // only the hover flag, which picks the colour at release.
    arrows_.set_color_intensity(grabbed ? HELD : HOVERED);
}

void ArrowWidget::on_hover_off()
{
    hover = false;
    arrows_.set_color_intensity(grabbed ? HELD : IDLE);
}
