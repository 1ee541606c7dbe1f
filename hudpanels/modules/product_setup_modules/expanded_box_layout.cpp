/*
 * Chooses the setup modules for a product by matching its class against one table of names, and
 * keeps them supplied with the product. The constructor turns each table entry into a row holding
 * its looked-up classes and a function that makes the module. From then on update lets the table
 * pick the active modules, announces the change and has them read the product. A module that
 * reports a product reset leads back into refresh, so the others see the change too.
 */
#include "hudpanels/modules/product_setup_modules/expanded_box_layout.h"

#include "global_settings.h"
#include "hudpanels/modules/product_setup_modules/accessory_port_module.h"
#include "hudpanels/modules/product_setup_modules/device_id_modules.h"
#include "hudpanels/modules/product_setup_modules/ethernet_settings_modules.h"
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"
#include "hudpanels/modules/product_setup_modules/jaw_selection.h"
#include "hudpanels/modules/product_setup_modules/mesh_obstacle_settings_module.h"
#include "hudpanels/modules/product_setup_modules/module_swap.h"
#include "hudpanels/modules/product_setup_modules/morvic_jaw_selection.h"
#include "hudpanels/modules/product_setup_modules/obstacle_setup_module.h"
#include "hudpanels/modules/product_setup_modules/velto_jaw_selection.h"
#include "products/hs_product.h"
// The arm geometry modules.
#include "hudpanels/modules/product_setup_modules/endeffector_offset.h"
#include "hudpanels/modules/product_setup_modules/joint_limits_module.h"
#include "hudpanels/modules/product_setup_modules/mounting_configuration.h"
#include "hudpanels/modules/product_setup_modules/position_presets_module.h"
#include "hudpanels/modules/product_setup_modules/probe_settings_module.h"

namespace {

// The connection has the box as its context object, so it ends with the box as well as with the
// module. The active modules are refreshed before product_reset goes out, so outside listeners
// hear of it after the modules were told to read again.
template <typename Module>
std::function<std::unique_ptr<ProductPanel>()> maker_of(ExpandedBoxLayout *box)
{
    return [box]() -> std::unique_ptr<ProductPanel> {
        auto made = std::make_unique<Module>();
        QObject::connect(made.get(), &ProductSetupModule::on_product_reset, box, [box] {
            box->refresh();
            emit box->product_reset();
        });
        return made;
    };
}

// The modules built into this station, by row name. Rows without one (their modules come with
// other parts of the station) stay in the table and show nothing.
std::function<std::unique_ptr<ProductPanel>()> maker_for(const QString &name, ExpandedBoxLayout *box)
{
    // Names are compared exactly, including case, and must match those in module_types. A new row
    // there needs its own branch here; without one it falls through to the empty function at the
    // end, and nothing reports the mismatch.
    if (name == QLatin1String("MorvicFirmwareUpdateModule"))
        return maker_of<MorvicFirmwareUpdateModule>(box);
    if (name == QLatin1String("VeltoFirmwareUpdateModule"))
        return maker_of<VeltoFirmwareUpdateModule>(box);
    if (name == QLatin1String("ModuleSwap"))
        return maker_of<ModuleSwap>(box);
    if (name == QLatin1String("AccessoryPortModule"))
        return maker_of<AccessoryPortModule>(box);
    if (name == QLatin1String("EthernetSettings708Module"))
        return maker_of<EthernetSettings708Module>(box);
    if (name == QLatin1String("EthernetSettingsModule"))
        return maker_of<EthernetSettingsModule>(box);
    if (name == QLatin1String("SingleDeviceIDModule"))
        return maker_of<SingleDeviceIDModule>(box);
    if (name == QLatin1String("DeviceIDPrefixModule"))
        return maker_of<DeviceIDPrefixModule>(box);
    if (name == QLatin1String("MeshObstacleSettingsModule"))
        return maker_of<MeshObstacleSettingsModule>(box);
    if (name == QLatin1String("ObstacleSetupModule"))
        return maker_of<ObstacleSetupModule>(box);
    if (name == QLatin1String("VeltoJawSelectionModule"))
        return maker_of<VeltoJawSelectionModule>(box);
    if (name == QLatin1String("MorvicJawSelectionModule"))
        return maker_of<MorvicJawSelectionModule>(box);
    if (name == QLatin1String("JawSelectionModule"))
        return maker_of<JawSelectionModule>(box);
    if (name == QLatin1String("JointLimitsModule"))
        return maker_of<JointLimitsModule>(box);
    if (name == QLatin1String("PositionPresetsModule"))
        return maker_of<PositionPresetsModule>(box);
    if (name == QLatin1String("EndeffectorOffsetModule"))
        return maker_of<EndeffectorOffsetModule>(box);
    if (name == QLatin1String("MountingConfigurationModule"))
        return maker_of<MountingConfigurationModule>(box);
    if (name == QLatin1String("ProbeSettingsModule"))
        return maker_of<ProbeSettingsModule>(box);
    return {};
}

// Keeps one entry for each name, null ones included. Dropping the nulls could leave an empty list,
// and an empty list means every product, so a row whose classes are all unregistered would
// suddenly apply everywhere.
std::vector<const ProductClass *> classes_of(const ExpandedBoxLayout::Type &type)
{
    std::vector<const ProductClass *> out;
    for (const char *name : type.classes)
        // A class not registered in this program matches nothing (a null entry never applies).
        out.push_back(ProductClass::find(QString::fromLatin1(name)));
    return out;
}

// Runs while the box is still being constructed. That works because the makers only store the
// pointer here and do not use the box until a module is made.
std::vector<ModuleTable::Row> rows_for(ExpandedBoxLayout *box)
{
    std::vector<ModuleTable::Row> rows;
    for (const auto &type : ExpandedBoxLayout::module_types()) {
        const QString name = QString::fromLatin1(type.name);
        // Classes are looked up when the table is made: every product class is registered by then.
        rows.push_back({name, classes_of(type), type.is_factory, maker_for(name, box)});
    }
    return rows;
}

bool global_factory_mode()
{
    // Without a settings object the answer is false, so factory-only rows stay hidden.
    GlobalSettings *settings = GlobalSettings::instance();
    return settings && settings->factory_mode();
}

} // namespace

const std::vector<ExpandedBoxLayout::Type> &ExpandedBoxLayout::module_types()
{
    // Built once, on the first call, and alive until the program ends, so the returned reference
    // can be kept. The order here is the order of the modules on the card. A class may stand in
    // several rows: ProductMorvic3 is named for AccessoryPortModule, EthernetSettings708Module,
    // DeviceIDPrefixModule and MorvicJawSelectionModule. No row sets is_factory, so each one has
    // the default, false.
    static const std::vector<Type> types{
        {"MorvicFirmwareUpdateModule", {"ProductMorvicArm", "ProductZezuzovI"}},
        {"VeltoFirmwareUpdateModule", {"ProductVeltoArm"}},
        {"ModuleSwap", {"ProductZezuzovI3", "ProductZezuzovI5", "ProductZezuzovI7"}},
        {"MeshObstacleSettingsModule", {"ProductMorvicArmKinematicsEngine", "ProductZezuzovI7", "ProductZezuzovI5"}},
        {"AccessoryPortModule", {"ProductMorvic7", "ProductMorvic5", "ProductMorvic3"}},
        {"EthernetSettings708Module", {"ProductMorvic3", "ProductMorvic2RotatingGrabber", "ProductMorvicSingleRotate"}},
        {"EthernetSettingsModule", {"ProductMorvicArmKinematicsEngine"}},
        {"SingleDeviceIDModule",
         {"ProductVeltoSingleRotate", "ProductVeltoSingle90DegRotate", "ProductVeltoGrabber", "ProductMorvicSingleRotate"}},
        {"DeviceIDPrefixModule",
         {"ProductVelto5", "ProductVelto3", "ProductVelto5InlineC", "ProductVelto5Probe", "ProductVelto2RotatingGrabber",
          "ProductVelto290DegRotate", "ProductMorvic7", "ProductMorvic5", "ProductMorvic3", "ProductMorvic2RotatingGrabber"}},
        {"PositionPresetsModule", {"ProductArm"}},
        {"EndeffectorOffsetModule", {"ProductMorvicArmKinematicsEngine", "ProductZezuzovI7", "ProductZezuzovI5"}},
        {"ObstacleSetupModule", {"KinematicsEngine"}},
        {"MountingConfigurationModule", {"ProductArm"}},
        {"ProbeSettingsModule", {"ProductVelto5Probe"}},
        {"JointLimitsModule", {"ProductArm"}},
        {"VeltoJawSelectionModule",
         {"ProductVelto5", "ProductVelto5InlineC", "ProductVelto3", "ProductVelto2RotatingGrabber", "ProductVeltoGrabber"}},
        {"MorvicJawSelectionModule", {"ProductMorvic7", "ProductMorvic5", "ProductMorvic2RotatingGrabber", "ProductMorvic3"}},
        {"JawSelectionModule",
         {"ProductZezuzovIRotatingGrabber", "ProductZezuzovI3", "ProductZezuzovI5", "ProductZezuzovI7"}},
    };
    return types;
}

QStringList ExpandedBoxLayout::applying_types(const HSProduct *product, bool factory_mode)
{
    QStringList out;
    // An empty table, used only to call applies, so that this answer follows the same rule as the
    // live table. The rows get no maker, as no module is made here.
    const ModuleTable table{std::vector<ModuleTable::Row>{}};
    for (const Type &type : module_types()) {
        const ModuleTable::Row row{QString::fromLatin1(type.name), classes_of(type), type.is_factory, {}};
        if (table.applies(row, product, factory_mode))
            out << row.name;
    }
    return out;
}

ExpandedBoxLayout::ExpandedBoxLayout(HSProduct *product, QObject *parent)
    : QObject(parent), factory_mode(global_factory_mode), product_(product), table_(rows_for(this))
{
    // The first update runs before the caller can connect to modules_changed or replace
    // factory_mode. Whoever sets another factory_mode afterwards must call update for it to take
    // effect.
    update();
}

ExpandedBoxLayout::~ExpandedBoxLayout() = default;

HSProduct *ExpandedBoxLayout::product() const { return product_.data(); }

void ExpandedBoxLayout::set_product(HSProduct *product)
{
    // Null is let through even when it equals the stored value. The QPointer turns null by itself
    // when the product is destroyed, so set_product(nullptr) would otherwise look like no change
    // and the table would keep the modules of the lost product.
    if (product == product_.data() && product)
        return;
    product_ = product;
    update();
}

void ExpandedBoxLayout::update()
{
    // The table comes first, so that listeners of modules_changed already find the new modules,
    // and the refresh comes last, so that it reaches the modules just made active. Calling an
    // empty std::function would throw, hence the test of factory_mode.
    table_.update(product_.data(), factory_mode ? factory_mode() : false);
    emit modules_changed();
    refresh();
}

void ExpandedBoxLayout::refresh()
{
    // Covers the active modules only; one that does not apply now is refreshed when an update
    // makes it active again. Panels that are not a ProductSetupModule are skipped.
    for (ProductPanel *m : table_.active())
        if (auto *module = qobject_cast<ProductSetupModule *>(m))
            module->refresh();
}

// The list is a copy that does not follow later updates, so QML reads it again on modules_changed.
QList<QObject *> ExpandedBoxLayout::module_objects() const
{
    QList<QObject *> out;
    for (ProductPanel *m : table_.active())
        out << m;
    return out;
}

ProductSetupModule *ExpandedBoxLayout::module(const QString &name) const
{
    // Null when the table gives no module for the name, or one that is not a ProductSetupModule.
    return qobject_cast<ProductSetupModule *>(table_.module(name));
}
