/*
 * Runs a light's operator panel from the light's own answers. A button press only sends a level;
 * ol_value_ changes when an OPENLOOP answer reaches on_openloop, which also drives the gauge and
 * the power state. A heartbeat callback on the product, held from on_shown to on_hidden, delivers
 * the answers. The arrows step from the last answer, so two presses before a new one send the same
 * level. Panels are built by make, either through the maker that install sets or on demand for a
 * light without one, and a shared list tracks those alive.
 */
#include "hudpanels/modules/light.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/panel_section.h"
#include "products/product_hl.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace {

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.light");
    return logger;
}

std::vector<HUDPanelLight *> &live_panels()
{
    static std::vector<HUDPanelLight *> panels;
    return panels;
}

const int OPENLOOP = int(PacketID::OPENLOOP);

} // namespace

void LightMonitor::set_segment(int segment)
{
    segment = std::clamp(segment, 0, SEGMENTS);
    if (segment == segment_)
        return;
    segment_ = segment;
    emit segment_changed();
}

HUDPanelLight::HUDPanelLight(HSProduct &product) : product_(&product), light_monitor_(new LightMonitor(this))
{
    live_panels().push_back(this);
    name_token_ = product.name.bind([this] { emit product_name_changed(); });
}

HUDPanelLight::~HUDPanelLight()
{
    // Leaving the section also ends the poll. The name callback captures this, so it must be
    // unbound before the panel is gone.
    remove_self();
    if (product_)
        product_->name.unbind(name_token_);
    std::erase(live_panels(), this);
}

const std::vector<HUDPanelLight *> &HUDPanelLight::instances()
{
    return live_panels();
}

std::unique_ptr<HUDPanelLight> HUDPanelLight::make(HSProduct &product)
{
    std::unique_ptr<HUDPanelLight> panel(new HUDPanelLight(product));
    panel->place();
    return panel;
}

HUDPanelLight *HUDPanelLight::get_or_create_instance_from_product(ProductHL &product)
{
    if (auto *existing = dynamic_cast<HUDPanelLight *>(product.hud.get())) {
        // The existing panel may have been made before there was a control section; place does
        // nothing if it already has one.
        existing->place();
        return existing;
    }
    if (product.removed())
        return nullptr;
    auto panel = make(product);
    HUDPanelLight *raw = panel.get();
    product.hud = std::move(panel);
    return raw;
}

void HUDPanelLight::init_all_instances()
{
    for (HSProduct *p : ProductHL::instances())
        if (auto *light = dynamic_cast<ProductHL *>(p))
            get_or_create_instance_from_product(*light);
}

void HUDPanelLight::install()
{
    line_managers::makers().light_panel = [](HSProduct &light) -> std::unique_ptr<line_managers::LightPanel> {
        return make(light);
    };
}

void HUDPanelLight::uninstall()
{
    line_managers::makers().light_panel = nullptr;
}

void HUDPanelLight::set_section(PanelSection *section)
{
    HCMainBackgroundWidget::set_control_section(section);
}

QString HUDPanelLight::product_name() const
{
    return product_ ? product_->product_name() : QString();
}

void HUDPanelLight::place()
{
    if (placed_in_)
        return;
    PanelSection *section = HCMainBackgroundWidget::control_section();
    if (!section)
        return;
    placed_in_ = section;
    section->insert(SECTION_INDEX, this, LAYOUT);
}

void HUDPanelLight::remove_self()
{
    if (PanelSection *section = placed_in_) {
        // Cleared before the section is called, so a nested remove_self does not remove the panel
        // twice.
        placed_in_ = nullptr;
        section->remove(this);
    }
    // Also when the section went first: the poll never outlives the panel's place.
    set_shown(false);
}

void HUDPanelLight::on_shown()
{
    // Starts dark until the light answers, since an earlier display may no longer be true. The
    // heartbeat_ check below keeps a second showing from registering a second poll.
    set_power_pressed(false);
    light_monitor_->set_segment(0);
    if (!product_ || heartbeat_)
        return;
    // The callback is held by the product, so it checks a weak pointer in case the panel has been
    // destroyed.
    QPointer<HUDPanelLight> self(this);
    heartbeat_ = product_->add_heartbeat_callback(
        LIGHT_ID, OPENLOOP,
        [self](int, int, const PacketValue &value) {
            if (self)
                self->on_openloop(value);
        },
        POLL_FREQUENCY);
}

void HUDPanelLight::on_hidden()
{
    // The id is valid only with the product that issued it; with the product gone there is nothing
    // to unregister and the id is just dropped.
    if (heartbeat_ && product_)
        product_->remove_heartbeat_callback(LIGHT_ID, OPENLOOP, *heartbeat_);
    heartbeat_.reset();
}

int HUDPanelLight::segments_for(double level)
{
    if (!std::isfinite(level))
        return 0;
    // nearbyint follows the current rounding mode; the default one rounds halves to even.
    const int previous = std::fegetround();
    // The rounding mode is shared by the whole thread, so it is put back afterwards. With it,
    // 0.375 gives 1.5 and lights 2 segments, while 0.625 gives 2.5 and also lights 2.
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(4.0 * std::clamp(level, 0.0, 1.0));
    std::fesetround(previous);
    return std::clamp(int(rounded), 0, LightMonitor::SEGMENTS);
}

void HUDPanelLight::on_openloop(const PacketValue &value)
{
    const std::vector<double> values = value.to_doubles();
    // NaN would pass both range comparisons below, so it is stopped here and the last good level
    // stays. Infinity goes on and is clamped.
    if (values.empty() || std::isnan(values.front())) {
        logger()->warn("on_openloop(): light {} answered no level ({}); ignored", product_name().toStdString(),
                          value.to_string());
        return;
    }
    double level = values.front();
    if (level < 0.0 || level > 1.0) {
        logger()->warn("on_openloop(): light {} answered level {} outside 0..1; shown as {}",
                          product_name().toStdString(), level, std::clamp(level, 0.0, 1.0));
        level = std::clamp(level, 0.0, 1.0);
    }
    ol_value_ = level;
    if (level > OFF_LEVEL) {
        set_power_pressed(true);
        light_monitor_->set_segment(segments_for(level));
    } else {
        set_power_pressed(false);
        light_monitor_->set_segment(0);
    }
}

void HUDPanelLight::up_arrow()
{
    // Steps from the gauge's whole segments, not the raw level: 0.375 shows 2 segments, so up
    // sends 0.75. At full, 5 * 0.25 is cut to 1.0.
    const double level = std::min(1.0, (segments_for(ol_value_) + 1) * STEP);
    last_nonzero_value_ = level;
    send_level(level);
}

void HUDPanelLight::down_arrow()
{
    const double level = std::max(0.0, (segments_for(ol_value_) - 1) * STEP);
    // Stepping down to zero leaves the remembered level alone, so the power button can bring it
    // back.
    if (level > 0.0)
        last_nonzero_value_ = level;
    send_level(level);
}

void HUDPanelLight::power_button_release()
{
    // With nothing chosen yet, an off light is sent 0.25; after 0.75 was chosen with the arrows,
    // it is sent 0.75. A lit light is sent 0.
    send_level(ol_value_ < OFF_LEVEL ? std::max(STEP, last_nonzero_value_) : 0.0);
}

void HUDPanelLight::send_level(double level)
{
    CommConnection *link = product_ ? product_->connection() : nullptr;
    if (!link) {
        logger()->warn("send_level(): light {} has no connection; {} not sent", product_name().toStdString(), level);
        return;
    }
    link->send(LIGHT_ID, OPENLOOP, PacketValue::floats({float(level)}));
}

void HUDPanelLight::set_power_pressed(bool pressed)
{
    if (pressed == power_pressed_)
        return;
    power_pressed_ = pressed;
    emit power_pressed_changed();
}
