/*
 * Binds a side panel to the arm selected in the 3D view for as long as the panel is shown.
 * on_shown connects to the view's selection signal and runs follow_selection once; later selection
 * changes run it again, and it swaps arms through drop_product and then take_product. loaded_
 * gates what product() returns, so it is set before load() and cleared after unload(), which lets
 * subclasses reach the arm in both hooks. Hiding the panel and losing the arm end in the same
 * drop_product.
 */
#include "hudpanels/modules/control_panel_extensions/arm_side_panel.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/panel_section.h"
#include "products/base_products.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/widgets/vis_widget.h"

namespace {

QPointer<VisWidget> &view_override()
{
    static QPointer<VisWidget> view;
    return view;
}

} // namespace

ArmSidePanel::ArmSidePanel(QString layout, QObject *parent) : OperatorPanel(parent), layout_(std::move(layout))
{
    connect(&note_, &TransientStatus::text_changed, this, &ArmSidePanel::note_changed);
    // The arm is going: everything the panel holds of it goes first.
    bound_.on_product_gone = [this] { drop_product(); };
}

ArmSidePanel::~ArmSidePanel()
{
    disconnect(selection_);
    if (PanelSection *section = placed_in_)
        section->remove(this);
}

void ArmSidePanel::set_view(VisWidget *view) { view_override() = view; }

VisWidget *ArmSidePanel::view()
{
    if (view_override())
        return view_override();
    return VisWidget::getInstance();
}

bool ArmSidePanel::placed() const { return placed_in_ && placed_in_->contains(this); }

void ArmSidePanel::place()
{
    if (placed())
        return;
    PanelSection *section = HCMainBackgroundWidget::control_section();
    if (!section)
        return;
    placed_in_ = section;
    section->insert(SECTION_INDEX, this, layout_);
}

void ArmSidePanel::take_off()
{
    if (PanelSection *section = placed_in_) {
        // Cleared before the removal, so placed() already answers false to anything that remove()
        // calls back into.
        placed_in_ = nullptr;
        section->remove(this);
    }
    set_shown(false);
}

ProductArm *ArmSidePanel::product() const
{
    return loaded_ ? product_.data() : nullptr;
}

void ArmSidePanel::on_shown()
{
    if (VisWidget *v = view())
        selection_ = connect(v, &VisWidget::selected_arm_changed, this, &ArmSidePanel::follow_selection);
    follow_selection();
}

void ArmSidePanel::on_hidden()
{
    disconnect(selection_);
    drop_product();
}

void ArmSidePanel::follow_selection()
{
    VisWidget *v = view();
    auto *model = v ? dynamic_cast<VisArm *>(v->get_selected_arm()) : nullptr;
    ProductArm *arm = model && !model->removed() && !model->product.removed() ? &model->product : nullptr;
    if (arm && !accepts(*arm))
        arm = nullptr;
    // The model is compared as well as the arm: the same arm under a new model has to be loaded
    // again, because the 3D objects hang on the model.
    if (arm == product() && model == model_)
        return;
    drop_product();
    if (arm)
        take_product(arm, model);
}

void ArmSidePanel::take_product(ProductArm *arm, VisArm *model)
{
    bound_.set_product(arm);
    // When the controller does not hold the arm after this call, loaded_ stays false and load() is
    // not run.
    if (!bound_.product())
        return;
    product_ = arm;
    model_ = model;
    loaded_ = true;
    load();
    emit product_changed();
}

void ArmSidePanel::poll_base_pose(double frequency)
{
    ProductArm *arm = product();
    const auto base = arm ? arm->get_base_device_id() : std::nullopt;
    if (!base)
        return;
    // The reply may come after the panel is destroyed; the QPointer is then null and the reply is
    // dropped.
    QPointer<ArmSidePanel> self(this);
    const int id = *base;
    bound_.heartbeat_callback(
        id, int(PacketID::KM_END_POS),
        [self, id](int device, int, const PacketValue &data) {
            if (self && device == id)
                self->on_base_pose(data.to_doubles());
        },
        frequency);
}

void ArmSidePanel::drop_product()
{
    // Makes repeated calls harmless, such as a subclass destructor calling this after take_off()
    // has already unloaded the arm.
    if (!loaded_)
        return;
    unload();
    loaded_ = false;
    bound_.set_product(nullptr);
    product_.clear();
    model_.clear();
    emit product_changed();
}

void ArmSidePanel::fade(QObject &node, double opacity)
{
    for (scene3d::Mesh *mesh : node.findChildren<scene3d::Mesh *>()) {
        // The material is copied and only its transparency changed, which is how each mesh keeps
        // its colour.
        scene3d::Material m = mesh->material();
        m.transparency = opacity;
        mesh->set_own_material(m);
    }
}
