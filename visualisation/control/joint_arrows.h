#pragma once
// The clickable arrows of a joint: a pair of curved arrows round a turning joint, a pair of
// straight arrows along a sliding one, or open and close arrows at a jaw. Each half answers to its
// own pick id. Pressing a half commands the joint that way; its release, a cancelled grab or the
// arrows going away while held stop it, so no joint keeps a demand from an arrow nobody holds.
#include "visualisation/picking/pick_handler.h"
#include "visualisation/scene3d/object3d.h"

#include <QColor>

#include <array>

class JointController;

class ArrowObject : public scene3d::Object3D {
    Q_OBJECT
public:
    static constexpr double DEFAULT_SPECULAR = 0.1;

    // Colour and diffuse of both halves (an alpha below 1 makes them see-through).
    void set_color(const QColor &colour);
    void set_specular(double grey);
    // Shows the colour fully saturated and lighter by `v` (0..1) of the way to full value; the
    // stored colour stays.
    void set_color_intensity(double v);
    QColor color() const { return colour_; }
    QColor shown_color() const { return shown_; }
    double intensity() const { return intensity_; }

    // The two halves, in the order of the ids given.
    scene3d::Object3D *half(int i) const { return halves_[size_t(i)]; }

protected:
    ArrowObject(int first_id, int second_id, QQuick3DNode *parent);
    // One arrow mesh from the models folder under half `i`, placed in the half's frame.
    scene3d::Object3D *add_arrow(int i, const char *model, const scene3d::Angles &position, const scene3d::Angles &rotation,
                                 double scale = 1.0);
    void apply();
    // Marks each half with its id once its meshes are in place, so every one of them is picked.
    void finish();

    std::array<scene3d::Object3D *, 2> halves_{};
    std::array<int, 2> ids_{};
    QColor colour_ = QColor::fromRgbF(0.5f, 0, 0);
    QColor shown_ = colour_;
    double specular_ = DEFAULT_SPECULAR;
    double intensity_ = 0;
};

class RevoluteArrows : public ArrowObject {
    Q_OBJECT
public:
    RevoluteArrows(int cw_id, int ccw_id, bool twin, QQuick3DNode *parent = nullptr);
};

class PrismaticArrows : public ArrowObject {
    Q_OBJECT
public:
    PrismaticArrows(int up_id, int down_id, QQuick3DNode *parent = nullptr);
};

class JawArrows : public ArrowObject {
    Q_OBJECT
public:
    JawArrows(int open_id, int close_id, QQuick3DNode *parent = nullptr);
};

// The pick handler of one arrow half.
class ArrowWidget : public picking::PickHandler {
public:
    static constexpr double IDLE = 0.5;
    static constexpr double HOVERED = 0.75;
    static constexpr double HELD = 1.0;

    ArrowWidget(JointController &controller, ArrowObject &arrows, double direction);
    // Going away while held stops the joint.
    ~ArrowWidget() override;

    void on_touch_down(const picking::PickEvent &event) override;
    void on_touch_up(const picking::PickEvent &event) override;
    void on_hover_on(const picking::PickEvent &event) override;
    void on_hover_off() override;

    bool grabbed = false;
    bool hover = false;
    const double direction;

private:
    JointController &controller_;
    ArrowObject &arrows_;
};
