/*
 * Drives the Health card from a pressed product button down to the modules on show. A press looks
 * up the product by name and passes it through the on_product callback to the panel, which records
 * it as the selected device and hands it to the module column, whose table decides which modules
 * are active. Showing the card rebuilds the buttons and presses one; hiding it clears the product,
 * so the column gets null too. A listener on product removal clears the card in the same way and
 * must be taken off before the panel goes.
 */
#include "hudpanels/modules/health_panel.h"

#include "hc_navigator/hc_navigator.h"
#include "hudpanels/modules/health_panel_modules.h"
#include "hudpanels/modules/report_details_panel.h"
#include "hudpanels/panel_registry.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"
#include "products/product_morvic.h"
#include "products/product_removal.h"
#include "products/product_velto.h"
#include "products/product_zezuzovi.h"
#include "products/selected_device_manager.h"

#include <QTimer>

// ---- selector ----

void HealthProductSelectorButton::set_down(bool down)
{
    if (down == down_)
        return;
    down_ = down;
    emit down_changed();
}

QList<QObject *> HealthProductSelector::button_objects() const
{
    return QList<QObject *>(buttons_.begin(), buttons_.end());
}

// Old buttons go through deleteLater, so a reader still holding the previous list has live objects
// until control returns to the event loop.
void HealthProductSelector::rebuild()
{
    for (auto *b : buttons_)
        b->deleteLater();
    buttons_.clear();
    std::vector<HSProduct *> products(ProductArm::instances().begin(), ProductArm::instances().end());
    for (MasterArm *ma : MasterArm::instances())
        products.push_back(ma);
    for (HSProduct *p : products)
        if (p && !p->removed())
            buttons_.push_back(new HealthProductSelectorButton(p->product_name(), this));
    emit buttons_changed();
    if (buttons_.empty()) {
        set_product(nullptr);
        return;
    }
    // The first button is the fallback when nothing is selected or the selected device has no
    // button, for instance because it is marked removed.
    int index = 0;
    const HSProduct *selected = SelectedDeviceManager::instance ? SelectedDeviceManager::instance->selected() : nullptr;
    if (selected)
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            if (buttons_[i]->text() == selected->product_name()) {
                index = int(i);
                break;
            }
    press(index);
}

// Setting every button keeps one down at a time: with three buttons, press(1) yields up, down, up.
// An index out of range changes nothing.
void HealthProductSelector::press(int index)
{
    if (index < 0 || index >= int(buttons_.size()))
        return;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->set_down(int(i) == index);
    set_product(HSProduct::get_product_with_name(buttons_[std::size_t(index)]->text()));
}

void HealthProductSelector::clear_product()
{
    set_product(nullptr);
}

// The callback runs even when the product is unchanged, so pressing the same button again reruns
// the panel's update.
void HealthProductSelector::set_product(HSProduct *product)
{
    product_ = product;
    if (on_product)
        on_product(product);
}

// ---- module column ----

namespace {

// The factory is stored rather than called, so a module exists once the table asks for it.
template <typename M>
ModuleTable::Row row(const char *name, std::vector<const ProductClass *> classes)
{
    return {QString::fromLatin1(name), std::move(classes), false, [] { return std::make_unique<M>(); }};
}

} // namespace

HealthModuleLayout::HealthModuleLayout(QObject *parent)
    : QObject(parent),
      table_({row<CommsStatusModule>("comms", {&ProductArm::static_class(), &MasterArm::static_class()}),
              row<LeakStatusModule>("leak", {&ProductVeltoArm::static_class(), &ProductMorvicArm::static_class(),
                                             &ProductZezuzovI::static_class()}),
              row<JointServiceModule>("joint_service", {&ProductArm::static_class()}),
              row<HardwareStatusModule>("hardware_status", {&ProductArm::static_class(), &MasterArm::static_class()}),
              row<MAVoltageModule>("ma_voltage", {&MasterArm::static_class()})})
{
}

HealthModuleLayout::~HealthModuleLayout() = default;

QList<QObject *> HealthModuleLayout::module_objects() const
{
    QList<QObject *> out;
    for (ProductPanel *p : table_.active())
        out << p;
    return out;
}

void HealthModuleLayout::set_product(HSProduct *product)
{
    product_ = product;
    table_.update(product, false);
    emit modules_changed();
}

// ---- panel ----

HealthPanel::HealthPanel(QObject *parent)
    : OperatorPanel(parent), selector_(new HealthProductSelector(this)), layout_(new HealthModuleLayout(this))
{
    selector_->on_product = [this](HSProduct *product) { set_product(product); };
    // A product removed while shown: the card lets it go at once.
    removal_token_ = product_removal::add_listener([this](HSProduct *product) {
        // The report form was built on this arm, so it is dropped before the product is cleared.
        if (product == product_.data()) {
            report_.reset();
            set_product(nullptr);
            if (shown())
                QTimer::singleShot(0, this, [this] {
                    // The zero timer puts the rebuild after the removal notification has returned.
                    // The card may have been hidden meanwhile, hence the second check.
                    if (shown())
                        selector_->rebuild();
                });
        }
    });
}

// The listener captures this, so it goes first; the modules then let go of the product while the
// layout, a child object, still exists.
HealthPanel::~HealthPanel()
{
    product_removal::remove_listener(removal_token_);
    report_.reset();
    layout_->set_product(nullptr);
}

QObject *HealthPanel::product_object() const
{
    return product_.data();
}

// Null leaves the selected device alone, so hiding the card and showing it again returns to the
// same product.
void HealthPanel::set_product(HSProduct *product)
{
    if (product && product->removed())
        product = nullptr;
    product_ = product;
    if (product && SelectedDeviceManager::instance)
        SelectedDeviceManager::instance->set_selected_device(product);
    layout_->set_product(product);
    emit product_changed();
}

bool HealthPanel::report_button_disabled() const
{
    return dynamic_cast<ProductArm *>(product_.data()) == nullptr;
}

QObject *HealthPanel::report_form() const
{
    return report_.get();
}

void HealthPanel::open_report()
{
    auto *arm = dynamic_cast<ProductArm *>(product_.data());
    if (!arm)
        return;
    report_ = std::make_unique<ReportDetailsPanel>(arm);
    emit report_form_changed();
}

void HealthPanel::close_report()
{
    report_.reset();
    emit report_form_changed();
}

// The menu item is preferred, so that menu and card agree; when any step of the lookup gives null,
// the card hides itself.
void HealthPanel::close()
{
    HCNavigator *navigator = HCNavigator::instance();
    MenuItem *tools = navigator ? navigator->hud_tools() : nullptr;
    auto *list = tools ? qobject_cast<MenuList *>(tools->target_widget()) : nullptr;
    if (MenuItem *health = list ? list->item(QStringLiteral("health")) : nullptr)
        health->set_state(QStringLiteral("normal"));
    else
        set_shown(false);
}

void HealthPanel::on_shown()
{
    selector_->rebuild();
}

void HealthPanel::on_hidden()
{
    selector_->clear_product();
}

namespace hudpanels_modules {

void register_health_panel()
{
    panel_registry::register_panel(QStringLiteral("HealthPanel"), QString::fromLatin1(HealthPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new HealthPanel; });
}

} // namespace hudpanels_modules
