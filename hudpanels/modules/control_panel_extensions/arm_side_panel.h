#pragma once
// The base of the arm control panel's two side panels (target pose, work frame). While it is on
// the main screen's control section a side panel follows the main 3D view's selected arm: it loads
// the arm when it can drive it (3D objects, pose polls) and unloads it when the selection moves
// on, the arm is removed, or the panel leaves the screen. Everything it put on an arm goes with
// the unload, so a hidden panel or a deselected arm keeps nothing of it.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/product_bound_controller.h"
#include "hudpanels/modules/panel_base/transient_status.h"
#include "products/base_products.h"
#include "visualisation/arms/vis_arm.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <vector>

class PanelSection;
class VisWidget;

class ArmSidePanel : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(bool has_product READ has_product NOTIFY product_changed)
    Q_PROPERTY(QString note READ note NOTIFY note_changed)
public:
    // Where the arm control panel puts its side panels in the control section.
    static constexpr int SECTION_INDEX = 1;

    ~ArmSidePanel() override;

    // Into the control section (HCMainBackgroundWidget::control_section) at SECTION_INDEX, once;
    // then on screen.
    Q_INVOKABLE void place();
    // Out of the section: off screen, the arm unloaded.
    Q_INVOKABLE void take_off();
    bool placed() const;

    // The view whose selected arm panels follow instead of the main view (tests); null: the main view.
    static void set_view(VisWidget *view);

    ProductArm *product() const;
    VisArm *model() const { return model_; }
    bool has_product() const { return product() != nullptr; }
    QString layout() const { return layout_; }
    QString note() const { return note_.text(); }
    TransientStatus &note_status() { return note_; }

signals:
    void product_changed();
    void note_changed();

protected:
    ArmSidePanel(QString layout, QObject *parent);

    // Whether the panel drives this arm (others leave it without a product).
    virtual bool accepts(ProductArm &arm) const = 0;
    // The product and model are set; bound() holds the product.
    virtual void load() = 0;
    // Before the product and model are cleared (also when the product is being removed).
    virtual void unload() = 0;

    void on_shown() override;
    void on_hidden() override;

    // Lets go of the arm (unload). Subclasses call it in their destructor, while their part exists.
    void drop_product();
    ProductBoundController &bound() { return bound_; }
    // Polls the arm's base board for its end-effector pose (KM_END_POS) at `frequency` until the
    // arm is let go of; each reply of that board goes to on_base_pose.
    void poll_base_pose(double frequency);
    virtual void on_base_pose(const std::vector<double> &data) = 0;
    // A short message on the panel.
    void say(const QString &text) { note_.show(text, std::chrono::milliseconds(3000)); }
    static VisWidget *view();
    // Every mesh under `node` drawn at this opacity, in its own colour.
    static void fade(QObject &node, double opacity);

private:
    void follow_selection();
    void take_product(ProductArm *arm, VisArm *model);

    QString layout_;
    QPointer<PanelSection> placed_in_;
    ProductBoundController bound_;
    QPointer<ProductArm> product_;
    QPointer<VisArm> model_;
    bool loaded_ = false;
    QMetaObject::Connection selection_;
    TransientStatus note_;
};
