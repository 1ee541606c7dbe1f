#include "hudpanels/modules/product_setup_modules/endeffector_offset.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/control_panel.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "manager/tool_visualisation_manager.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/scene3d/rotation.h"

#include <cmath>
#include <string>

namespace {

QString no_decimals(double v) { return QString::number(v, 'f', 0); }

bool within(const FloatValues &a, const FloatValues &b, double tolerance)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= tolerance))
            return false;
    return true;
}

QCoro::Task<> run_apply(QPointer<EndeffectorOffsetModule> module, QStringList texts)
{
    if (module)
        co_await module->apply_texts(std::move(texts));
}

QCoro::Task<> run_go(QPointer<EndeffectorOffsetModule> module)
{
    if (module)
        co_await module->go_to_preset();
}

QCoro::Task<> run_capture(QPointer<EndeffectorOffsetModule> module)
{
    if (module)
        co_await module->capture_offset();
}

} // namespace

EndeffectorOffsetModule::EndeffectorOffsetModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("EndeffectorOffsetModule"), QString::fromLatin1(LAYOUT), parent)
{
}

EndeffectorOffsetModule::~EndeffectorOffsetModule() { set_edit(false); }

QStringList EndeffectorOffsetModule::preset_names()
{
    QStringList out;
    for (int i = 0; i < PRESET_COUNT; ++i)
        out << QStringLiteral("Preset %1").arg(i);
    return out;
}

QString EndeffectorOffsetModule::selector_text() const
{
    return selected_ ? preset_names().value(*selected_) : QStringLiteral("-");
}

EndEffector *EndeffectorOffsetModule::end_effector() const
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    Device *board = arm ? arm->endeffector_offset_device() : nullptr;
    return board ? board->capability<EndEffector>() : nullptr;
}

ToolVisualisationManager *EndeffectorOffsetModule::tool_marker() const
{
    auto *arm = dynamic_cast<ProductMorvicArmKinematicsEngine *>(product());
    return arm ? dynamic_cast<ToolVisualisationManager *>(arm->tool_visualisation_manager.get()) : nullptr;
}

void EndeffectorOffsetModule::on_product(HSProduct *)
{
    set_edit(false);
    selected_.reset();
    if (EndEffector *ee = end_effector()) {
        Device &board = ee->device();
        bound.persistent_request_bind(board, "endeffector_offset", [this] { show_offset(); });
        for (int i = 0; i < PRESET_COUNT; ++i)
            bound.persistent_request_bind(board, "end_effector_offset_preset_" + std::to_string(i), [this] { show_offset(); });
    }
    show_offset();
}

void EndeffectorOffsetModule::on_hidden() { set_edit(false); }

void EndeffectorOffsetModule::show_offset()
{
    EndEffector *ee = end_effector();
    const std::optional<FloatValues> offset = ee ? ee->endeffector_offset.get() : std::nullopt;
    if (!offset || offset->size() < EndEffector::OFFSET_VALUES) {
        texts_ = QStringList(6, QStringLiteral("-"));
        selected_.reset();
        load_flashing_ = save_flashing_ = false;
        emit values_changed();
        return;
    }
    const auto &o = *offset;
    const scene3d::Angles rpy = scene3d::rpy_from_rotation_vector({o[3], o[4], o[5]});
    texts_ = {no_decimals(o[0]), no_decimals(o[1]), no_decimals(o[2]),
              no_decimals(rpy[0]), no_decimals(rpy[1]), no_decimals(rpy[2])};
    if (!selected_) {
        for (int i = 0; i < PRESET_COUNT; ++i) {
            const auto &preset = ee->end_effector_offset_presets[size_t(i)].get();
            if (preset && within(*preset, o, PRESET_TOLERANCE)) {
                select(i);
                break;
            }
        }
    }
    if (selected_) {
        const auto &preset = ee->end_effector_offset_presets[size_t(*selected_)].get();
        const bool same = preset && within(*preset, o, PRESET_TOLERANCE);
        // A preset loaded or captured leaves nothing to flash for.
        if (same)
            load_flashing_ = false;
        save_flashing_ = !load_flashing_ && preset && !same;
    }
    emit values_changed();
}

void EndeffectorOffsetModule::select(std::optional<int> index)
{
    selected_ = index;
    EndEffector *ee = end_effector();
    const std::optional<FloatValues> offset = ee ? ee->endeffector_offset.get() : std::nullopt;
    const std::optional<FloatValues> preset =
        ee && index ? ee->end_effector_offset_presets[size_t(*index)].get() : std::nullopt;
    if (!index) {
        load_flashing_ = save_flashing_ = false;
    } else if (offset && preset) {
        if (within(*preset, *offset, PRESET_TOLERANCE)) {
            load_flashing_ = false;
        } else {
            load_flashing_ = true;
            save_flashing_ = false;
        }
    }
    emit values_changed();
}

void EndeffectorOffsetModule::choose_preset(const QString &name)
{
    const int index = preset_names().indexOf(name);
    select(index >= 0 ? std::optional<int>(index) : std::nullopt);
}

void EndeffectorOffsetModule::refresh_preset_list()
{
    EndEffector *ee = end_effector();
    if (selected_ || !ee || !ee->endeffector_offset.get())
        return;
    for (int i = 0; i < PRESET_COUNT; ++i)
        if (ee->end_effector_offset_presets[size_t(i)].get() == ee->endeffector_offset.get()) {
            select(i);
            return;
        }
}

bool EndeffectorOffsetModule::edit() const
{
    return editing_ && editing_ == tool_marker() && editing_->mode() == QLatin1String("edit");
}

void EndeffectorOffsetModule::set_edit(bool on)
{
    if (!on) {
        // Also the marker of a product this module no longer shows.
        if (editing_)
            editing_->reset_to_global_mode();
        editing_ = nullptr;
        emit values_changed();
        return;
    }
    ToolVisualisationManager *marker = tool_marker();
    if (!marker)
        return;
    marker->set_mode(QStringLiteral("edit"));
    editing_ = marker;
    if (HUD3DArmControlPanel *panel = HUD3DArmControlPanel::instance) {
        const QString mode = panel->control_mode();
        if (mode == QLatin1String("global") || mode == QLatin1String("work") || mode == QLatin1String("kinematic"))
            panel->externally_set_control_mode(QStringLiteral("none"));
    }
    emit values_changed();
}

void EndeffectorOffsetModule::refresh()
{
    if (ToolVisualisationManager *marker = tool_marker())
        marker->refresh();
    show_offset();
}

void EndeffectorOffsetModule::apply(const QStringList &texts)
{
    if (end_effector())
        start(run_apply(this, texts), "end-effector offset apply");
}

QCoro::Task<bool> EndeffectorOffsetModule::apply_texts(QStringList texts)
{
    EndEffector *ee = end_effector();
    if (!ee)
        co_return false;
    FloatValues values;
    for (int i = 0; i < 6; ++i) {
        const auto v = input_parsers::finite_number(texts.value(i));
        if (!v) {
            set_status(QStringLiteral("The offset takes numbers only; nothing was changed."));
            show_offset();
            co_return false;
        }
        values.push_back(*v);
    }
    const QPointer<EndeffectorOffsetModule> self(this);
    const QPointer<Device> board(&ee->device());
    const bool written = co_await ee->set_endeffector_offset_rpy(std::move(values));
    if (!board)
        co_return false;
    if (written)
        board->save();
    if (self) {
        self->set_status(written ? QString() : QStringLiteral("The arm did not take the offset."));
        self->show_offset();
    }
    co_return written;
}

void EndeffectorOffsetModule::load_preset()
{
    if (end_effector())
        start(run_go(this), "end-effector offset preset load");
}

void EndeffectorOffsetModule::capture_preset()
{
    if (end_effector())
        start(run_capture(this), "end-effector offset preset capture");
}

QCoro::Task<bool> EndeffectorOffsetModule::go_to_preset()
{
    const bool done = co_await send_preset_command(int(PacketID::LINK_END_EFFECTOR_OFFSET_GO), false);
    co_return done;
}

QCoro::Task<bool> EndeffectorOffsetModule::capture_offset()
{
    const bool done = co_await send_preset_command(int(PacketID::LINK_END_EFFECTOR_OFFSET_CAPTURE), true);
    co_return done;
}

QCoro::Task<bool> EndeffectorOffsetModule::send_preset_command(int packet_id, bool reread_preset)
{
    EndEffector *ee = end_effector();
    if (!ee)
        co_return false;
    if (!selected_) {
        set_status(QStringLiteral("Choose a preset first."));
        co_return false;
    }
    const int index = *selected_;
    const QPointer<EndeffectorOffsetModule> self(this);
    const QPointer<Device> board(&ee->device());
    if (!board->send(packet_id, PacketValue::ints({index}))) {
        set_status(QStringLiteral("The arm is not connected."));
        co_return false;
    }
    set_status(QString());
    const auto offset = co_await ee->get_endeffector_offset();
    // The captured preset is read too, so that its button does not go on flashing for an offset
    // it now holds.
    if (reread_preset && board)
        co_await ee->get_end_effector_offset_preset(index);
    if (!board)
        co_return false;
    if (self)
        self->show_offset();
    co_return offset.has_value();
}
