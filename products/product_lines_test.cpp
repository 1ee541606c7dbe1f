/*
 * Builds real products, mostly from their default ids, and compares them with an expected table
 * written out by hand. Further cases cover the selection, removal, the order of instance lists,
 * saved settings and the managers that arms create. The fixture owns the products in `products`,
 * so the references handed out last until that vector is cleared. The selected-device manager and
 * the line_managers makers are shared by the whole process: makers must be installed before the
 * product that uses them is made, and the fixture clears them afterwards.
 */
#include "products/product_classes.h"

#include "built_arm_configurations.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "product_class_test_fixture.h"
#include "products/devices/board_devices.h"
#include "products/selected_device_manager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <typeinfo>

namespace {

// The most derived board class of a device, by name.
std::string board_name(const Device *d)
{
    // Most derived first: HV703KinematicsBase is also an HV703Base and an HV703, HM703 an
    // AdvancedJoint, HM708 a BaseCommsDevice.
    if (dynamic_cast<const HV703KinematicsBase *>(d)) return "HV703KinematicsBase";
    if (dynamic_cast<const HV703Base *>(d)) return "HV703Base";
    if (dynamic_cast<const HV703 *>(d)) return "HV703";
    if (dynamic_cast<const HM703 *>(d)) return "HM703";
    if (dynamic_cast<const HM708 *>(d)) return "HM708";
    if (dynamic_cast<const VOZO2 *>(d)) return "VOZO2";
    if (dynamic_cast<const HN701A *>(d)) return "HN701A";
    if (dynamic_cast<const HN701B *>(d)) return "HN701B";
    if (dynamic_cast<const AdvancedJoint *>(d)) return "AdvancedJoint";
    if (dynamic_cast<const BaseCommsDevice *>(d)) return "BaseCommsDevice";
    // An unlisted board class shows up as a readable mismatch in the comparison instead of
    // stopping the run.
    return "?";
}

std::vector<std::string> board_names(const std::vector<Device *> &devices)
{
    std::vector<std::string> out;
    for (const Device *d : devices)
        out.push_back(board_name(d));
    return out;
}

// Reads the ids from the boards themselves, so a product whose `device_ids` and boards disagree is
// noticed.
std::vector<int> ids_of(const std::vector<Device *> &devices)
{
    std::vector<int> out;
    for (const Device *d : devices)
        out.push_back(d->device_id());
    return out;
}

// Spells out long board lists: repeat("HV703", 4, {"HV703KinematicsBase"}) gives five names, four
// equal ones and then the tail.
std::vector<std::string> repeat(const std::string &name, int n, std::vector<std::string> tail = {})
{
    std::vector<std::string> out(size_t(n), name);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The ProductType lists by name, to say which lists a class is in.
const std::vector<std::pair<std::string, ProductClassList>> &type_lists()
{
    // Pairs each list with its name because the lists hold class names and cannot say what they
    // are called themselves. The order does not matter to the caller, which gathers the names in a
    // set.
    static const std::vector<std::pair<std::string, ProductClassList>> lists{
        {"HS1_ACTUATOR", ProductType::HS1_ACTUATOR}, {"HS1_GRABBER", ProductType::HS1_GRABBER},
        {"HS1_PROBE", ProductType::HS1_PROBE},       {"HS1_5FUNCTION", ProductType::HS1_5FUNCTION},
        {"HS2_ACTUATOR", ProductType::HS2_ACTUATOR}, {"HS2_GRABBER", ProductType::HS2_GRABBER},
        {"HS2_PROBE", ProductType::HS2_PROBE},       {"ALL_ACTUATORS", ProductType::ALL_ACTUATORS},
        {"CONTROL_PASSTHROUGH", ProductType::CONTROL_PASSTHROUGH},
        {"ALTERNATIVE", ProductType::ALTERNATIVE},   {"FACTORY_ONLY", ProductType::FACTORY_ONLY},
    };
    return lists;
}

// What one arm class is expected to look like when built with its default ids. The rows fill it by
// position, so a field added or moved here has to be matched in arm_rows().
struct ArmRow {
    std::string class_name;
    std::string display_name;
    std::string product_code;
    std::string line_name;
    std::string parity;
    // May be longer than the boards need: the five-function Velto arms have six ids for five
    // boards.
    std::vector<int> device_ids;
    std::vector<std::string> devices;   // device_list, by board class
    // Ids of the listed boards, which can be fewer than `device_ids`: the Morvic single rotate has
    // ids {1, 13} but lists board 1 alone.
    std::vector<int> device_list_ids;
    // Counts joints, not boards: Morvic 7 lists nine devices, of which seven are joints.
    size_t joints;
    std::optional<EndEffectors> end_effector;
    // Kept as ids, whereas the class table keeps joint indexes, so the comparison also checks that
    // the indexes were resolved to the right joints.
    std::vector<int> km_direct_ids;     // ids of the KM-direct joints
    std::string simulation;
    // A set, because a product belongs to several lists at once and their order has no meaning
    // here.
    std::set<std::string> types;
    std::string line_class;
    // Left out of the rows that agree with it; the camera's row ends in false.
    bool selects_itself = true;
};

const std::vector<ArmRow> &arm_rows()
{
    using enum EndEffectors;
    const std::string V = "Halcyra Velto", M = "Halcyra Morvic", X = "Halcyra X";
    const std::set<std::string> hs1_grab{"HS1_ACTUATOR", "HS1_GRABBER", "ALL_ACTUATORS"};
    // The columns have to agree within a row. For ProductMorvic7, repeat() gives seven HM703 and
    // the tail adds two boards, which makes nine names for the nine ids, while the joint count
    // stays 7. The values are written out instead of read from the class table, so a mistaken edit
    // of that table fails here.
    static const std::vector<ArmRow> rows{
        {"ProductVelto5", "Velto 5 (Standard)", "HV-5XX1", V, "EVEN", {1, 2, 3, 4, 5, 6},
         repeat("HV703", 4, {"HV703KinematicsBase"}), {1, 2, 3, 4, 5}, 5, VELTO_PINCER_JAW, {1, 2}, "Velto5ArmConfig",
         {"HS1_ACTUATOR", "HS1_GRABBER", "HS1_5FUNCTION", "ALL_ACTUATORS"}, "ProductVeltoArm"},
        {"ProductVelto5Probe", "Velto 5 (Inspector)", "HV-5XX2", V, "EVEN", {1, 2, 3, 4, 5, 6},
         repeat("HV703", 4, {"HV703KinematicsBase"}), {1, 2, 3, 4, 5}, 5, std::nullopt, {}, "Velto5ProbeConfig",
         {"HS1_ACTUATOR", "HS1_PROBE", "HS1_5FUNCTION", "ALL_ACTUATORS"}, "ProductVeltoArm"},
        {"ProductVelto5InlineC", "Velto 5 (Inline D Joint - SRS)", "HV-5XX6", V, "EVEN", {1, 2, 3, 4, 5, 6},
         repeat("HV703", 4, {"HV703KinematicsBase"}), {1, 2, 3, 4, 5}, 5, VELTO_PINCER_JAW, {1, 2},
         "Velto5InlineCConfig", {"HS1_ACTUATOR", "HS1_GRABBER", "HS1_5FUNCTION", "ALL_ACTUATORS"}, "ProductVeltoArm"},
        {"ProductVelto2RotatingGrabber", "Velto 2 (Rotating Grabber)", "HV-213X", V, "EVEN", {1, 2},
         {"HV703", "HV703Base"}, {1, 2}, 2, VELTO_PINCER_JAW, {}, "Velto2RotatingGrabberConfig", hs1_grab,
         "ProductVeltoArm"},
        {"ProductVelto3", "Velto 3", "HV-3XX1", V, "EVEN", {1, 2, 3, 4}, {"HV703", "HV703", "HV703Base"}, {1, 2, 3}, 3,
         VELTO_PINCER_JAW, {}, "Velto3Config", hs1_grab, "ProductVeltoArm"},
        {"ProductVeltoSingleRotate", "Velto Single Rotate", "HV-XXXX", V, "EVEN", {1}, {"HV703Base"}, {1}, 1,
         std::nullopt, {}, "VeltoSingleRotateConfig", {"HS1_ACTUATOR", "ALL_ACTUATORS", "FACTORY_ONLY"},
         "ProductVeltoArm"},
        {"ProductVeltoSingle90DegRotate", "Velto 1 (HT Actuator)", "HV-14XX", V, "EVEN", {1}, {"HV703Base"}, {1}, 1,
         std::nullopt, {}, "VeltoSingle90DegRotateConfig", {"HS1_ACTUATOR", "ALL_ACTUATORS"}, "ProductVeltoArm"},
        {"ProductVelto290DegRotate", "Velto 2 (Pan Tilt)", "HV-21XX", V, "EVEN", {1, 2}, {"HV703", "HV703Base"},
         {1, 2}, 2, std::nullopt, {}, "VeltoSingle290DegRotateConfig", {"HS1_ACTUATOR", "ALL_ACTUATORS"},
         "ProductVeltoArm"},
        {"ProductVeltoGrabber", "Velto Grabber", "HV-1300", V, "EVEN", {1}, {"HV703Base"}, {1}, 1, VELTO_PINCER_JAW,
         {}, "VeltoGrabberConfig", {"HS1_ACTUATOR", "HS1_GRABBER", "HS2_GRABBER", "ALL_ACTUATORS"},
         "ProductVeltoArm"},
        {"ProductMorvic7", "Morvic 7", "HM-7XXX", M, "NONE", {1, 2, 3, 4, 5, 6, 7, 13, 14},
         repeat("HM703", 7, {"HM708", "VOZO2"}), {1, 2, 3, 4, 5, 6, 7, 13, 14}, 7, MORVIC_FINGERS, {1},
         "Morvic7ArmConfig", {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"}, "ProductLineMorvic"},
        {"ProductMorvic5", "Morvic 5", "HM-5XXX", M, "NONE", {1, 2, 3, 4, 5, 13, 14},
         repeat("HM703", 5, {"HM708", "VOZO2"}), {1, 2, 3, 4, 5, 13, 14}, 5, MORVIC_FINGERS, {1, 2},
         "Morvic5ArmConfig", {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"}, "ProductLineMorvic"},
        {"ProductMorvic3", "Morvic 3", "HM-3XXX", M, "NONE", {1, 2, 3, 13}, repeat("HM703", 3, {"HM708"}),
         {1, 2, 3, 13}, 3, MORVIC_FINGERS, {}, "Morvic3Config", {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"},
         "ProductLineMorvic"},
        {"ProductMorvic2RotatingGrabber", "Morvic 2", "HM-2XXX", M, "NONE", {1, 2, 13}, repeat("HM703", 2, {"HM708"}),
         {1, 2, 13}, 2, MORVIC_FINGERS, {}, "Morvic2RotatingGrabberConfig",
         {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"}, "ProductLineMorvic"},
        {"ProductMorvicSingleRotate", "Morvic Single Rotate", "HM-XXXX", M, "NONE", {1, 13}, {"HM703"}, {1}, 1,
         std::nullopt, {}, "MorvicSingleRotateConfig", {"HS2_ACTUATOR", "ALL_ACTUATORS", "FACTORY_ONLY"},
         "ProductLineMorvic"},
        {"ProductZezuzovI7", "Halcyra X7", "HX-7XXX", X, "NONE", {1, 2, 3, 4, 5, 6, 7, 13, 14},
         repeat("AdvancedJoint", 7, {"BaseCommsDevice", "VOZO2"}), {1, 2, 3, 4, 5, 6, 7, 13, 14}, 7, HX_5010_005, {1},
         "ZezuzovI7ArmConfig", {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"}, "ProductLineZezuzovI"},
        {"ProductZezuzovI5", "Halcyra X5", "HX-5XXX", X, "NONE", {1, 2, 3, 4, 5, 13, 14},
         repeat("AdvancedJoint", 5, {"BaseCommsDevice", "VOZO2"}), {1, 2, 3, 4, 5, 13, 14}, 5, HX_5010_005, {1},
         "ZezuzovI5ArmConfig", {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"}, "ProductLineZezuzovI"},
        {"ProductZezuzovI3", "Halcyra X3", "HX-3XXX", X, "NONE", {1, 2, 3, 13},
         repeat("AdvancedJoint", 3, {"BaseCommsDevice"}), {1, 2, 3, 13}, 3, HX_5010_005, {}, "ZezuzovI3Config",
         {"HS2_ACTUATOR"}, "ProductLineZezuzovI"},
        {"ProductZezuzovIRotatingGrabber", "Halcyra X2", "HX-2XXX", X, "NONE", {1, 2, 13},
         repeat("AdvancedJoint", 2, {"BaseCommsDevice"}), {1, 2, 13}, 2, HX_5010_005, {},
         "ZezuzovIRotatingGrabberConfig", {"HS2_ACTUATOR", "HS2_GRABBER", "ALL_ACTUATORS"}, "ProductLineZezuzovI"},
        {"ProductHN2", "Halcyra Tilt", "HN-1000", "Halcyra Tilt", "NONE", {176, 177}, {"HN701A", "HN701B"},
         {176, 177}, 1, std::nullopt, {}, "", {"ALL_ACTUATORS", "ALTERNATIVE"}, "ProductHN2", false},
    };
    return rows;
}

// Adds typed and by-name construction to the product fixture; both put the product in `products`,
// which owns it.
class ProductLinesTest : public ProductClassTest {
protected:
    void destroy_products() override
    {
        ProductClassTest::destroy_products();
        // The makers hold lambdas that refer to local variables of the test that set them, so they
        // must not survive into the next test. They are cleared after the products, which own the
        // managers made by them.
        line_managers::makers() = {};
    }

    template <typename T>
    T &make(ProductClass::Ids ids = std::nullopt)
    {
        // The object is on the heap, so the returned reference stays good when `products` grows.
        products.push_back(std::make_unique<T>(std::move(ids)));
        return static_cast<T &>(*products.back());
    }
    HSProduct &make_by_name(const std::string &class_name)
    {
        // Takes the route by which a saved product is rebuilt: the registered name, then the
        // descriptor's factory. No ids are passed, so the class's default ids apply.
        const ProductClass *cls = ProductClass::find(QString::fromStdString(class_name));
        EXPECT_NE(cls, nullptr) << class_name;
        products.push_back(cls->create());
        return *products.back();
    }
};

TEST_F(ProductLinesTest, EveryArmClassIsBuiltAsItsRowSays)
{
    for (const ArmRow &row : arm_rows()) {
        SCOPED_TRACE(row.class_name);
        // An arm takes the selection only when it is free, so a selection left from the previous
        // row would make the later check fail.
        SelectedDeviceManager::instance->set_selected_device(nullptr);
        // The cast to a reference throws when the factory returns something that is not an arm.
        auto &arm = dynamic_cast<ProductArm &>(make_by_name(row.class_name));
        const ProductClass &cls = arm.product_class();

        EXPECT_EQ(cls.name().toStdString(), row.class_name);
        EXPECT_EQ(arm.display_name().toStdString(), row.display_name);
        EXPECT_EQ(arm.product_code().toStdString(), row.product_code);
        // For Morvic 7 this is "HM-7XXX - Morvic 7", the code first.
        EXPECT_EQ(arm.display_string().toStdString(), row.product_code + " - " + row.display_name);
        EXPECT_EQ(arm.line_name().toStdString(), row.line_name);
        EXPECT_EQ(arm.bootloader_parity().toStdString(), row.parity);
        EXPECT_EQ(arm.device_ids, row.device_ids);
        EXPECT_EQ(board_names(arm.device_list()), row.devices);
        EXPECT_EQ(ids_of(arm.device_list()), row.device_list_ids);
        EXPECT_EQ(arm.joints_list().size(), row.joints);
        EXPECT_EQ(arm.end_effector(), row.end_effector);

        // Stays empty for an arm without a kinematics engine as well as for one that allows no
        // direct joints; both match {} in the row.
        std::vector<int> km_direct;
        if (KinematicsEngine *ke = arm.kinematics())
            for (Device *d : ke->allowed_km_direct_control_joints)
                km_direct.push_back(d->device_id());
        EXPECT_EQ(km_direct, row.km_direct_ids);
        EXPECT_EQ(product_class_facts(row.class_name).simulation_config, row.simulation);

        std::set<std::string> types;
        for (const auto &[list_name, list] : type_lists()) {
            // Asks for the living products of one list and looks for this arm among them, which
            // covers the list's contents and the instance lookup in one step.
            const auto in_list = ProductType::get_instances_from_type({list});
            if (std::find(in_list.begin(), in_list.end(), &arm) != in_list.end())
                types.insert(list_name);
        }
        EXPECT_EQ(types, row.types);

        // Exactly one line, the expected one.
        std::vector<std::string> lines;
        // The name is converted with its length because a string_view promises no terminating
        // zero.
        for (std::string_view line : PRODUCT_LINES)
            if (cls.is_subclass_of(*ProductClass::find(QString::fromUtf8(line.data(), qsizetype(line.size())))))
                lines.emplace_back(line);
        // Comparing the whole vector fails both when the class belongs to no line and when it
        // belongs to two.
        EXPECT_EQ(lines, std::vector<std::string>{row.line_class});

        // Compares two truth values, so it also fails if the camera does take the selection.
        EXPECT_EQ(SelectedDeviceManager::instance->selected() == &arm, row.selects_itself);
        EXPECT_EQ(arm.kind(), row.class_name == "ProductHN2" ? LinkedProduct::Kind::Other : LinkedProduct::Kind::Arm);
        // Destroys the arm before the next row, so a pass starts without products from the earlier
        // ones.
        products.clear();
    }
}

// An arm made while none is selected becomes the selected one (the first arm of a start-up); one
// made while the operator works on another leaves the selection where it is, and so does the
// removal of an arm that is not the selected one.
TEST_F(ProductLinesTest, ANewArmTakesTheSelectionOnlyWhenNoneIsSelected)
{
    // The fixture starts without a selection, so the first arm takes it.
    HSProduct &first = make_by_name("ProductVelto5");
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &first);
    HSProduct &second = make_by_name("ProductMorvic7");
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &first) << "the new arm took the selection";
    // Removal takes the product out of use but `products` still owns the object, so `first` and
    // `second` stay valid references.
    second.remove_self();
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &first) << "removing another arm cleared it";
    first.remove_self();
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), nullptr);
    // The removal above freed the selection, which puts this third arm in the same position as the
    // first.
    make_by_name("ProductVelto5");
    EXPECT_NE(SelectedDeviceManager::instance->selected(), nullptr);
}

TEST_F(ProductLinesTest, TheLightIsAProductOfItsOwn)
{
    auto &light = make<ProductHL>();
    EXPECT_EQ(light.display_string(), QStringLiteral("HL-1001 - Halcyra Light"));
    EXPECT_EQ(light.line_name(), QStringLiteral("Halcyra Light"));
    EXPECT_EQ(light.name.get(), QStringLiteral("HALCYRA LIGHT"));
    EXPECT_EQ(light.device_ids, std::vector<int>{161});
    EXPECT_EQ(light.deviceid_names(), (std::map<QString, int>{{QStringLiteral("lights"), 161}}));
    EXPECT_EQ(light.device_types(), std::vector<int>{0});
    // One inner list that is empty, which is different from having no list.
    EXPECT_EQ(light.heartbeat_packets, std::vector<std::vector<int>>{{}});
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), nullptr) << "the light never selects itself";
    // Checked while this is the one living product; the next line makes a second light, which
    // would join the list.
    EXPECT_EQ(ProductType::get_instances_from_type({ProductType::ALTERNATIVE}), std::vector<HSProduct *>{&light});
    // Given ids replace the default for the light, unlike the camera with its fixed ids.
    EXPECT_EQ(make<ProductHL>(std::vector<int>{162}).device_ids, std::vector<int>{162});

    // The two Cartesian packets stand in the middle, so the result shows that the others are kept
    // in their order.
    light.set_new_heartbeat_array({int(PacketID::POSITION), int(PacketID::KM_END_VEL), int(PacketID::KM_END_POS),
                                   int(PacketID::INTERNAL_TEMPERATURE)});
    EXPECT_EQ(light.heartbeat_packets,
              (std::vector<std::vector<int>>{{int(PacketID::POSITION), int(PacketID::INTERNAL_TEMPERATURE)}}));
}

TEST_F(ProductLinesTest, TheLightTakesItsPanelAwayWhenRemoved)
{
    struct Panel : line_managers::LightPanel {
        // The counter lives outside the panel because remove_self() destroys the panel before the
        // count is read.
        int *removed;
        explicit Panel(int *r) : removed(r) {}
        void remove() override { ++*removed; }
    };
    int removed = 0;
    HSProduct *panel_product = nullptr;
    // Must be set before the light is made, since the light's constructor calls the maker.
    line_managers::makers().light_panel = [&](HSProduct &p) {
        panel_product = &p;
        return std::make_unique<Panel>(&removed);
    };
    auto &light = make<ProductHL>();
    EXPECT_EQ(panel_product, &light);
    light.remove_self();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(light.hud, nullptr);
    // The light has left the instance list although its object still exists in `products`.
    EXPECT_TRUE(ProductHL::instances().empty());
    // `hud` is null by now, so the panel's remove() cannot run again and the count stays at 1.
    light.remove_self();
    EXPECT_EQ(removed, 1) << "a second removal does nothing";
}

TEST_F(ProductLinesTest, InstancesAreFoundInListThenClassThenCreationOrder)
{
    // Created first but expected last, so plain creation order cannot pass. The two Morvic 7 arms
    // are made with another class between them, to show that the products of one class are
    // grouped.
    auto &x7 = make<ProductZezuzovI7>();
    auto &m7a = make<ProductMorvic7>();
    auto &m5 = make<ProductMorvic5>();
    auto &m7b = make<ProductMorvic7>();
    // A bystander: its class is in neither of the lists asked for below, so it must not turn up.
    make<ProductVelto5>();

    // The arms belong to both lists but appear once. ProductMorvic7 comes first with its two arms
    // in creation order, then ProductMorvic5, then ProductZezuzovI7.
    EXPECT_EQ(ProductType::get_instances_from_type({ProductType::HS2_ACTUATOR, ProductType::HS2_GRABBER}),
              (std::vector<HSProduct *>{&m7a, &m7b, &m5, &x7}));
    // Swapping the lists changes nothing because these three classes stand in the same relative
    // order in both.
    EXPECT_EQ(ProductType::get_instances_from_type({ProductType::HS2_GRABBER, ProductType::HS2_ACTUATOR}),
              (std::vector<HSProduct *>{&m7a, &m7b, &m5, &x7}));
    // No lists means no products, not all of them.
    EXPECT_TRUE(ProductType::get_instances_from_type().empty());
    EXPECT_TRUE(ProductType::get_instances_from_type({ProductType::HS2_PROBE}).empty());
    EXPECT_TRUE(ProductType::get_instances_from_type({ProductType::CONTROL_PASSTHROUGH}).empty());

    // A removed product drops out at once, even though the object itself is still alive.
    m7a.remove_self();
    EXPECT_EQ(ProductType::get_instances_from_type({ProductType::HS2_ACTUATOR}),
              (std::vector<HSProduct *>{&m7b, &m5, &x7}));
}

TEST_F(ProductLinesTest, EachClassLevelListsItsOwnProducts)
{
    auto &x7 = make<ProductZezuzovI7>();
    auto &m7 = make<ProductMorvic7>();
    // Counting finds an arm without fixing the order of a shared list, and a result of 1 also
    // rules out a double entry.
    auto count = [](const std::vector<HSProduct *> &list, HSProduct *p) { return std::count(list.begin(), list.end(), p); };

    EXPECT_EQ(ProductZezuzovI7::instances(), std::vector<HSProduct *>{&x7});
    // This level is shared by two lines, so it lists the X7 as well as the Morvic 7.
    EXPECT_EQ(count(ProductMorvicArmKinematicsEngine6DOF::instances(), &x7), 1);
    EXPECT_EQ(count(ProductMorvicArmKinematicsEngine6DOF::instances(), &m7), 1);
    EXPECT_EQ(ProductMorvic7::instances(), std::vector<HSProduct *>{&m7});
    EXPECT_EQ(count(ProductLineZezuzovI::static_class().instances(), &x7), 1);
    // The shared kinematics level must not make the X7 a member of the Morvic line.
    EXPECT_EQ(count(ProductLineMorvic::static_class().instances(), &x7), 0);
    // Empty while an X7 is alive, so ProductZezuzovI is not one of the class levels that an X7
    // registers under.
    EXPECT_TRUE(ProductZezuzovI::static_class().instances().empty());
}

TEST_F(ProductLinesTest, TheCameraAlwaysUsesItsOwnIdsAndHasNoPresets)
{
    // Two ids are enough for the two boards, so the list is ignored because the ids are fixed, not
    // because it is too short.
    auto &camera = make<ProductHN2>(std::vector<int>{5, 6});
    EXPECT_EQ(camera.device_ids, (std::vector<int>{176, 177}));
    // Checked on the boards too, because the constructor works out the ids twice: once for the
    // product and once for building the boards.
    EXPECT_EQ(ids_of(camera.device_list()), (std::vector<int>{176, 177}));
    EXPECT_EQ(camera.name.get(), QStringLiteral("Camera"));
    EXPECT_EQ(camera.get_base_device_id(), 176);
    EXPECT_EQ(camera.mounting_position_device(), camera.joints_list().front());

    camera.set_connection(link.get());
    // Discards whatever connecting sent, so the last check sees the traffic of the preset calls
    // alone.
    take_sent();
    camera.goto_pos_preset(1);
    camera.capture_pos_preset(1);
    // Gives sends that wait for the clock a chance to go out before the link is checked.
    clock->tick();
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(ProductLinesTest, TheGrabberIsAnActuatorAndAGrabberButNotOfferedAsAnArm)
{
    // Searches the class names of a list, so no product has to be built for these checks.
    auto contains = [](ProductClassList list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    EXPECT_TRUE(contains(ProductType::HS1_ACTUATOR, "ProductVeltoGrabber"));
    EXPECT_TRUE(contains(ProductType::HS2_GRABBER, "ProductVeltoGrabber"));
    EXPECT_FALSE(contains(ALL_ARMS, "ProductVeltoGrabber"));
    // The fixed size catches a class that is added to or dropped from the list while the grabber
    // itself stays out.
    EXPECT_EQ(ALL_ARMS.size(), 17u);
}

TEST_F(ProductLinesTest, ClassDefinitionsComeInListOrderWithRepeats)
{
    // Started before the lookups, so that warnings logged during them are caught.
    LogCapture log(hc_logging::getLogger("products.product_type"));
    // The definitions come out list after list: indexes 0 to 8 are the first list, 9 to 17 the
    // second, 18 the passthrough class, and 19 and 20 the alternative ones. The checks below look
    // at the edges between these blocks.
    const auto saved = ProductType::get_class_definitions({ProductType::HS1_ACTUATOR, ProductType::HS2_ACTUATOR,
                                                           ProductType::CONTROL_PASSTHROUGH, ProductType::ALTERNATIVE});
    // The master arm's module registers its class, so the passthrough list names it.
    ASSERT_EQ(saved.size(), 9u + 9u + 1u + 2u);
    EXPECT_EQ(saved.front()->name(), QStringLiteral("ProductVelto5"));
    EXPECT_EQ(saved[9]->name(), QStringLiteral("ProductMorvic7"));
    EXPECT_EQ(saved[18]->name(), QStringLiteral("MasterArm"));
    EXPECT_EQ(saved.back()->name(), QStringLiteral("ProductHN2"));
    EXPECT_TRUE(log.warnings().empty());

    // Three five-function classes and then one probe class give four entries. The Inspector is
    // second in the first list and alone in the second, hence the equal pointers at 1 and 3.
    // Instance lookup differs: there a product shows up once.
    const auto repeated = ProductType::get_class_definitions({ProductType::HS1_5FUNCTION, ProductType::HS1_PROBE});
    ASSERT_EQ(repeated.size(), 4u);
    EXPECT_EQ(repeated[1], repeated[3]);
    EXPECT_TRUE(ProductType::get_class_definitions().empty());
}

TEST_F(ProductLinesTest, LoadSettingsFollowsEachLinesRules)
{
    auto &velto = make<ProductVelto3>();
    // The fields not named keep their defaults, so this changes the name and leaves the connection
    // alone.
    velto.load_settings({.loaded_name = QString()});
    EXPECT_EQ(velto.name.get(), QString()) << "an empty saved name is taken";

    auto &light = make<ProductHL>();
    // The same settings as for the arm above, but the light asks for an empty name to be skipped.
    light.load_settings({.loaded_name = QString()});
    EXPECT_EQ(light.name.get(), QStringLiteral("HALCYRA LIGHT"));
    // "test link" is the name of the fixture's `link`, which is how the lookup by name finds it.
    light.load_settings({.loaded_name = QStringLiteral("Deck light"), .loaded_connection = QStringLiteral("test link")});
    EXPECT_EQ(light.name.get(), QStringLiteral("Deck light"));
    EXPECT_EQ(light.connection(), link.get());

    velto.load_settings({.loaded_name = QStringLiteral("Left"), .loaded_connection = QStringLiteral("test link")});
    EXPECT_EQ(velto.name.get(), QStringLiteral("Left"));
    EXPECT_EQ(velto.connection(), link.get());
    // The connection has to reach the boards too, not just the product.
    for (Device *d : velto.device_list())
        EXPECT_EQ(d->connection(), link.get());
    velto.load_settings({.loaded_name = QStringLiteral("Left"), .loaded_connection = QStringLiteral("no such link")});
    EXPECT_EQ(velto.connection(), link.get()) << "an unknown connection name keeps the connection";

    struct EffectorCase {
        const char *class_name;
        // Without a value, the settings say nothing about an end effector; that is a different
        // input from a saved 0.
        std::optional<int> saved;
        std::optional<EndEffectors> expected;
    };
    using enum EndEffectors;
    // For ProductVelto3, both 0 and no value keep the default jaw, while 99 is taken as it is.
    // ProductMorvic3 falls back to its default fingers for 99 as well as for 0. The probe arm and
    // the camera have no end effector and ignore a saved one.
    for (const EffectorCase &c : std::vector<EffectorCase>{
             {"ProductVelto3", int(VELTO_CUTTER), VELTO_CUTTER},
             {"ProductVelto3", 0, VELTO_PINCER_JAW},
             {"ProductVelto3", std::nullopt, VELTO_PINCER_JAW},
             {"ProductVelto3", 99, EndEffectors(99)}, // the first line takes any non-zero number
             {"ProductVelto5Probe", int(VELTO_CUTTER), std::nullopt},
             {"ProductMorvic3", int(MORVIC_GRIPPER_V10), MORVIC_GRIPPER_V10},
             {"ProductMorvic3", 99, MORVIC_FINGERS},
             {"ProductMorvic3", 0, MORVIC_FINGERS},
             {"ProductZezuzovI5", int(HX_5020_005), HX_5020_005},
             {"ProductHN2", int(VELTO_CUTTER), std::nullopt},
         }) {
        SCOPED_TRACE(std::string(c.class_name) + " " + (c.saved ? std::to_string(*c.saved) : "none"));
        // A new arm for every case, so an end effector set by one case cannot pass for the default
        // in the next.
        auto &arm = dynamic_cast<ProductArm &>(make_by_name(c.class_name));
        // LoadableProduct is a separate base beside ProductArm, so the way from one to the other
        // is a cast checked at run time.
        dynamic_cast<LoadableProduct &>(arm).load_settings({.loaded_name = QStringLiteral("A"), .end_effector = c.saved});
        EXPECT_EQ(arm.end_effector(), c.expected);
    }
}

TEST_F(ProductLinesTest, AnArmThatCannotBeBuiltLeavesNothingBehind)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("arm_configurations.json");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Valid JSON without an entry for any arm, so the file can be read but holds no configuration
    // for the Velto 5.
    out.write("{}");
    out.close();
    arm_configuration_file::set_path(file);
    // The failure comes from inside the constructor, when parts of the object may already have
    // been built and have to be undone.
    EXPECT_THROW(make<ProductVelto5>(), std::invalid_argument);
    // Put back before the next check, so that the second exception can come from the id list and
    // not from the configuration file.
    use_built_arm_configurations();
    // Too few ids for the boards: refused before anything is built.
    EXPECT_THROW(make<ProductMorvic5>(std::vector<int>{1, 2, 3, 4, 5, 13}), std::invalid_argument);
    EXPECT_TRUE(ProductVelto5::instances().empty());
    // Looks at the root class too, because a product is listed at several class levels and a
    // failed one must have left them all.
    EXPECT_TRUE(HSProduct::instances().empty());
    // An arm takes the selection in the last step of construction, which neither of these attempts
    // reached.
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), nullptr);
}

TEST_F(ProductLinesTest, TheSingleRotateBaseBoardTakesNoIdsButStaysTheBase)
{
    auto &arm = make<ProductMorvicSingleRotate>();
    // The base board is owned by the arm but is not in its device list, which is why the
    // product-wide calls below pass it by.
    EXPECT_EQ(ids_of(arm.device_list()), std::vector<int>{1});
    EXPECT_EQ(arm.hm_base_708().device_id(), 13);
    EXPECT_EQ(arm.get_base_device_id(), 13);
    EXPECT_EQ(arm.mounting_position_device(), &arm.hm_base_708());
    arm.set_connection(link.get());
    EXPECT_EQ(arm.joints_list().front()->connection(), link.get());
    // set_connection() reached the joint alone; the base board stays without a connection.
    EXPECT_EQ(arm.hm_base_708().connection(), nullptr);
    // Two ids for one listed board: 4 goes to the joint, and 21 does not reach the base board,
    // which keeps 13.
    arm.set_device_ids({4, 21});
    EXPECT_EQ(arm.joints_list().front()->device_id(), 4);
    EXPECT_EQ(arm.hm_base_708().device_id(), 13);
}

TEST_F(ProductLinesTest, SecondAndThirdLineArmsCarryTheirManagers)
{
    // Records which maker was called and for which board, in the order of the calls.
    std::vector<std::pair<std::string, int>> made;
    line_managers::makers().tool_visualisation_manager = [&](ProductArm &, Device &joint) {
        made.emplace_back("tool", joint.device_id());
        // A maker may return null, so this also shows that an arm can be built without the
        // manager.
        return nullptr;
    };
    line_managers::makers().mesh_vis_manager = [&](ProductArm &, Device &board) {
        made.emplace_back("mesh", board.device_id());
        return nullptr;
    };
    line_managers::makers().probe_setup_manager = [&](ProductArm &, Device &joint) {
        made.emplace_back("probe", joint.device_id());
        return nullptr;
    };

    // Made after the three makers are in place, because the managers are created during
    // construction.
    auto &x5 = make<ProductZezuzovI5>();
    EXPECT_EQ(x5.acc_port_dev_id.get(), 12);
    EXPECT_NE(x5.mjm, nullptr);
    EXPECT_NE(x5.apm, nullptr);
    // Board 14 serves as compute board, kinematics base, base and preset device; the next checks
    // confirm that these roles meet in one board.
    EXPECT_EQ(x5.hm_base_zo2().device_id(), 14);
    EXPECT_EQ(x5.get_kinematics_base_device_id(), 14);
    EXPECT_EQ(x5.get_base_device_id(), 14);
    EXPECT_EQ(x5.pos_preset_devices(), std::vector<Device *>{&x5.hm_base_zo2()});
    EXPECT_EQ(x5.end_effector_widget_offset, (std::array<double, 6>{0, 0.025, -0.026, 90, 0, -90}));
    // A Morvic arm keeps an offset of zeros, so the values above belong to the X arm and are not a
    // shared default.
    EXPECT_EQ(make<ProductMorvic5>().end_effector_widget_offset, (std::array<double, 6>{}));
    make<ProductVelto5Probe>();

    // The X5 and the Morvic 5 each ask for a tool manager on joint 1 and a mesh manager on board
    // 14. The probe arm asks for its probe manager on joint 1 and for neither of the others.
    EXPECT_EQ(made, (std::vector<std::pair<std::string, int>>{
                        {"tool", 1}, {"mesh", 14}, {"tool", 1}, {"mesh", 14}, {"probe", 1}}));
}

TEST_F(ProductLinesTest, TheSystemConfigurationChoosesTheObstacleFrame)
{
    auto &arm = make<ProductMorvic7>();
    // The static cast relies on the arm's row, which makes this board a VOZO2; the cast itself
    // checks nothing.
    auto &compute = static_cast<VOZO2 &>(arm.hm_base_zo2());
    struct Case {
        std::optional<std::vector<int>> config;
        bool before, after;
    };
    // The second number decides: 0 turns global frame objects on, 1 turns them off, and 2 leaves
    // them as they were, which takes two cases to show. Having no configuration also turns them
    // off. The first number is 0 throughout, so these cases say nothing about it.
    for (const Case &c : std::vector<Case>{
             {std::vector<int>{0, 0}, false, true},
             {std::vector<int>{0, 1}, true, false},
             {std::nullopt, true, false},
             {std::vector<int>{0, 2}, true, true},
             {std::vector<int>{0, 2}, false, false},
         }) {
        // Starts from a known value, since the same arm is used for all the cases and would
        // otherwise carry over the last result.
        arm.global_frame_objects = c.before;
        compute.manipulator_system_config = c.config;
        // Called directly after the value is stored, so no packet has to arrive over a connection.
        arm.on_manipulator_system_config();
        EXPECT_EQ(arm.global_frame_objects, c.after);
    }
}

TEST_F(ProductLinesTest, KinematicsArmsFollowTheSelectionUntilRemoved)
{
    struct Mesh : line_managers::MeshVisualisationManager {
        // Points to a list outside the manager, so the calls can still be read after the arm has
        // dropped it.
        std::vector<std::string> *calls;
        explicit Mesh(std::vector<std::string> *c) : calls(c) {}
        void on_mesh_obstacle_parameters() override { calls->push_back("refresh"); }
        void hide() override { calls->push_back("hide"); }
    };
    std::vector<std::string> calls;
    // Both arms below would use this maker, but the calls that follow come from the Morvic 5.
    line_managers::makers().mesh_vis_manager = [&](ProductArm &, Device &) { return std::make_unique<Mesh>(&calls); };

    // The selection is set at the end of construction, so the arm must already be following it by
    // then to show its own mesh.
    auto &arm = make<ProductMorvic5>();
    EXPECT_EQ(calls, std::vector<std::string>{"refresh"}) << "a new arm selects itself and shows its mesh";
    auto &other = make<ProductMorvic3>();
    EXPECT_EQ(calls, std::vector<std::string>{"refresh"}) << "a second arm leaves the selection where it is";
    // A selection made by hand, as by the operator: the first arm sees another product selected
    // and hides its mesh. No "refresh" follows, so the Morvic 3 shows no mesh of its own.
    SelectedDeviceManager::instance->set_selected_device(&other);
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh", "hide"}));

    // Forgets the earlier calls, so whatever is recorded from here on happened after the removal.
    calls.clear();
    // Fetched while the arm is in use; the pointer stays good after the removal because `products`
    // still owns the arm and its boards.
    auto *compute = &arm.hm_base_zo2();
    arm.remove_self();
    // If the arm still followed the selection, selecting it would record "refresh", and clearing
    // the selection would record "hide".
    SelectedDeviceManager::instance->set_selected_device(&arm);
    SelectedDeviceManager::instance->set_selected_device(nullptr);
    EXPECT_TRUE(calls.empty()) << "a removed arm is not called again";
    // Removal must also end the compute board's repeating request, which would otherwise go on for
    // an arm that is out of use.
    EXPECT_FALSE(compute->persistent_request_running());
}

} // namespace
