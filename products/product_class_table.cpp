/*
 * Builds the table of product class facts once, on first request, and looks classes up in it by
 * name. Line classes carry just the few values they set, while arms go through one helper that
 * derives the device and joint lists from the board list. Entries that differ from that pattern
 * are adjusted in a block of their own before being added. Ids and boards are matched by position,
 * so the order within each list matters.
 */
#include "products/product_class_table.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace {

using enum BoardClass;

// Counts from zero: 3 gives 0, 1, 2, the indexes of three boards.
std::vector<int> iota_list(int count)
{
    std::vector<int> out(static_cast<size_t>(count));
    std::iota(out.begin(), out.end(), 0);
    return out;
}

// Joint boards come first and the tail after them, so repeat(HM703, 7, {HM708, VOZO2}) gives nine
// boards with the joints at indexes 0 to 6.
std::vector<BoardClass> repeat(BoardClass board, int count, std::vector<BoardClass> tail = {})
{
    std::vector<BoardClass> out(static_cast<size_t>(count), board);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Both ends are included: ids(1, 7, {13, 14}) gives 1 to 7, then 13 and 14, nine ids to match nine
// boards in order.
std::vector<int> ids(int first_joint, int last_joint, std::vector<int> tail = {})
{
    std::vector<int> out;
    for (int id = first_joint; id <= last_joint; ++id)
        out.push_back(id);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A line class: only the class values it sets itself.
ProductClassFacts line_class(std::string_view name, std::string_view line_name = {}, std::string_view parity = {})
{
    // Concrete stays false and the id and board lists stay empty; an empty text means the value is
    // inherited.
    ProductClassFacts f;
    f.class_name = name;
    f.line_name = line_name;
    f.bootloader_parity = parity;
    return f;
}

// A concrete arm: every board takes an id and belongs to device_list; the joints are the boards
// that drive one.
ProductClassFacts arm(std::string_view name, std::string_view display_name,
                      std::string_view product_code, std::string_view line_name, std::vector<int> default_ids,
                      std::vector<BoardClass> boards, std::optional<EndEffectors> end_effector,
                      std::vector<int> km_direct_joints, std::string_view simulation_config)
{
    // Bootloader parity is left empty, so an arm inherits it. Fixed ids and the probe model stay
    // off unless the caller sets them on the result.
    ProductClassFacts f;
    f.class_name = name;
    f.concrete = true;
    f.display_name = display_name;
    f.product_code = product_code;
    f.line_name = line_name;
    f.default_name = "Manipulator 0";
    f.default_ids = std::move(default_ids);
    f.boards = std::move(boards);
    // Reads f.boards, not the parameter, which has just been moved from.
    f.device_list = iota_list(static_cast<int>(f.boards.size()));
    // Indexes refer to boards: Morvic 7 gets joints 0 to 6 of its nine boards, while Velto 5 gets
    // all five, since its HV703KinematicsBase counts as a joint too.
    for (int i = 0; i < static_cast<int>(f.boards.size()); ++i)
        if (board_is_joint(f.boards[static_cast<size_t>(i)]))
            f.joints.push_back(i);
    f.end_effector = end_effector;
    // These index the joints list built above, not boards.
    f.km_direct_joints = std::move(km_direct_joints);
    f.simulation_config = simulation_config;
    f.selects_itself = true;
    return f;
}

// The table stores string views, so its texts must outlive it; literals like these do.
constexpr std::string_view VELTO = "Halcyra Velto";
constexpr std::string_view MORVIC = "Halcyra Morvic";
constexpr std::string_view ZEZUZOVI = "Halcyra X";
constexpr std::string_view VELTO_KE = "ProductVeltoArmKinematicsEngine";
constexpr std::string_view MORVIC_ARM = "ProductMorvicArm";
constexpr std::string_view MORVIC_KE = "ProductMorvicArmKinematicsEngine";
constexpr std::string_view MORVIC_6DOF = "ProductMorvicArmKinematicsEngine6DOF";
constexpr std::string_view LINE_MORVIC = "ProductLineMorvic";
constexpr std::string_view LINE_ZEZUZOVI = "ProductLineZezuzovI";

// Entries are appended in the order callers see when they walk the table, so a new class belongs
// at its place in that order.
std::vector<ProductClassFacts> build_table()
{
    const auto pincer = EndEffectors::VELTO_PINCER_JAW;
    const auto fingers = EndEffectors::MORVIC_FINGERS;
    const auto hx = EndEffectors::HX_5010_005;
    const std::optional<EndEffectors> none;

    std::vector<ProductClassFacts> t;

    // The lines.
    t.push_back(line_class("ProductVeltoArm", VELTO, "EVEN"));
    // No line name or parity here, so both come from the ancestors.
    t.push_back(line_class(VELTO_KE));
    t.push_back(line_class(LINE_MORVIC, MORVIC));
    // "NONE" is a real text, not an empty one: it stops the inheritance search at this class
    // instead of passing it on to the parents.
    t.push_back(line_class(MORVIC_ARM, MORVIC, "NONE"));
    t.push_back(line_class(MORVIC_KE));
    t.push_back(line_class(MORVIC_6DOF));
    t.push_back(line_class(LINE_ZEZUZOVI, ZEZUZOVI));
    t.push_back(line_class("ProductZezuzovI", ZEZUZOVI, "NONE"));

    // First line. The five-function arms take six ids for five boards; the sixth stays in
    // device_ids only.
    t.push_back(arm("ProductVelto5", "Velto 5 (Standard)", "HV-5XX1", VELTO, ids(1, 6),
                    repeat(HV703, 4, {HV703KinematicsBase}), pincer, {0, 1}, "Velto5ArmConfig"));
    {
        // Same boards and ids as the standard arm, but without an end effector or directly driven
        // joints.
        ProductClassFacts f = arm("ProductVelto5Probe", "Velto 5 (Inspector)", "HV-5XX2", VELTO, ids(1, 6),
                                  repeat(HV703, 4, {HV703KinematicsBase}), none, {}, "Velto5ProbeConfig");
        f.probe_model = true;
        t.push_back(std::move(f));
    }
    t.push_back(arm("ProductVelto5InlineC", "Velto 5 (Inline D Joint - SRS)", "HV-5XX6", VELTO, ids(1, 6),
                    repeat(HV703, 4, {HV703KinematicsBase}), pincer, {0, 1}, "Velto5InlineCConfig"));
    // Four ids for three boards, so here too the last id goes to no board.
    t.push_back(arm("ProductVelto3", "Velto 3", "HV-3XX1", VELTO, ids(1, 4),
                    repeat(HV703, 2, {HV703Base}), pincer, {}, "Velto3Config"));
    // From here to the end of this line, ids and boards match one to one, and each board is a
    // joint.
    t.push_back(arm("ProductVelto2RotatingGrabber", "Velto 2 (Rotating Grabber)", "HV-213X",
                    VELTO, ids(1, 2), {HV703, HV703Base}, pincer, {}, "Velto2RotatingGrabberConfig"));
    t.push_back(arm("ProductVelto290DegRotate", "Velto 2 (Pan Tilt)", "HV-21XX", VELTO,
                    ids(1, 2), {HV703, HV703Base}, none, {}, "VeltoSingle290DegRotateConfig"));
    t.push_back(arm("ProductVeltoSingle90DegRotate", "Velto 1 (HT Actuator)", "HV-14XX", VELTO,
                    ids(1, 1), {HV703Base}, none, {}, "VeltoSingle90DegRotateConfig"));
    t.push_back(arm("ProductVeltoSingleRotate", "Velto Single Rotate", "HV-XXXX", VELTO,
                    ids(1, 1), {HV703Base}, none, {}, "VeltoSingleRotateConfig"));
    t.push_back(arm("ProductVeltoGrabber", "Velto Grabber", "HV-1300", VELTO, ids(1, 1),
                    {HV703Base}, pincer, {}, "VeltoGrabberConfig"));

    // Second line.
    t.push_back(arm("ProductMorvic7", "Morvic 7", "HM-7XXX", MORVIC, ids(1, 7, {13, 14}),
                    repeat(HM703, 7, {HM708, VOZO2}), fingers, {0}, "Morvic7ArmConfig"));
    t.push_back(arm("ProductMorvic5", "Morvic 5", "HM-5XXX", MORVIC, ids(1, 5, {13, 14}),
                    repeat(HM703, 5, {HM708, VOZO2}), fingers, {0, 1}, "Morvic5ArmConfig"));
    // Without a VOZO2 board there is no id 14 either; the two lists must shrink together.
    t.push_back(arm("ProductMorvic3", "Morvic 3", "HM-3XXX", MORVIC, ids(1, 3, {13}),
                    repeat(HM703, 3, {HM708}), fingers, {}, "Morvic3Config"));
    t.push_back(arm("ProductMorvic2RotatingGrabber", "Morvic 2", "HM-2XXX", MORVIC,
                    ids(1, 2, {13}), repeat(HM703, 2, {HM708}), fingers, {}, "Morvic2RotatingGrabberConfig"));
    {
        // Only the joint takes ids, connections and watchdogs; the base board keeps id 13 and no
        // connection but stays the mounting, preset-name and base device.
        ProductClassFacts f = arm("ProductMorvicSingleRotate", "Morvic Single Rotate",
                                  "HM-XXXX", MORVIC, ids(1, 1, {13}), {HM703, HM708}, none, {},
                                  "MorvicSingleRotateConfig");
        // arm() listed both boards, {0, 1}; the joints list needs no change, as HM708 is not a
        // joint.
        f.device_list = {0};
        t.push_back(std::move(f));
    }

    // Third line, built on the second line's classes. Each arm has a simulation of its own, with
    // its own joints and boards.
    t.push_back(arm("ProductZezuzovI7", "Halcyra X7", "HX-7XXX", ZEZUZOVI,
                    ids(1, 7, {13, 14}), repeat(AdvancedJoint, 7, {BaseCommsDevice, VOZO2}), hx, {0},
                    "ZezuzovI7ArmConfig"));
    // Only joint 0 may be driven directly here, whereas Morvic 5 also allows joint 1.
    t.push_back(arm("ProductZezuzovI5", "Halcyra X5", "HX-5XXX", ZEZUZOVI,
                    ids(1, 5, {13, 14}), repeat(AdvancedJoint, 5, {BaseCommsDevice, VOZO2}), hx, {0},
                    "ZezuzovI5ArmConfig"));
    t.push_back(arm("ProductZezuzovI3", "Halcyra X3", "HX-3XXX", ZEZUZOVI,
                    ids(1, 3, {13}), repeat(AdvancedJoint, 3, {BaseCommsDevice}), hx, {}, "ZezuzovI3Config"));
    t.push_back(arm("ProductZezuzovIRotatingGrabber", "Halcyra X2", "HX-2XXX", ZEZUZOVI,
                    ids(1, 2, {13}), repeat(AdvancedJoint, 2, {BaseCommsDevice}), hx, {},
                    "ZezuzovIRotatingGrabberConfig"));

    // The tilt camera as an arm: always boards 176 and 177; only the tilt board is a joint.
    {
        // The empty last argument means no simulation.
        ProductClassFacts f = arm("ProductHN2", "Halcyra Tilt", "HN-1000", "Halcyra Tilt",
                                  {176, 177}, {HN701A, HN701B}, none, {}, {});
        f.default_name = "Camera";
        f.joints = {0};
        // Ids passed in by a caller do not replace 176 and 177.
        f.fixed_ids = true;
        f.selects_itself = false;
        t.push_back(std::move(f));
    }
    // The light: one board, no board object of its own.
    {
        // Filled by hand because arm() would make it select itself and name it as a manipulator.
        // Boards, device list and joints stay empty, although there is one default id.
        ProductClassFacts f;
        f.class_name = "ProductHL";
        f.concrete = true;
        f.display_name = "Halcyra Light";
        f.product_code = "HL-1001";
        f.line_name = "Halcyra Light";
        f.default_name = "HALCYRA LIGHT";
        f.default_ids = {161};
        t.push_back(std::move(f));
    }
    return t;
}

} // namespace

std::string_view board_class_name(BoardClass board)
{
    // With no default case, compilers can warn when a new enumerator lacks a name; the "?" below
    // covers values outside the enum.
    switch (board) {
    case HV703: return "HV703";
    case HV703Base: return "HV703Base";
    case HV703KinematicsBase: return "HV703KinematicsBase";
    case HM703: return "HM703";
    case HM708: return "HM708";
    case VOZO2: return "VOZO2";
    case HN701A: return "HN701A";
    case HN701B: return "HN701B";
    case AdvancedJoint: return "AdvancedJoint";
    case BaseCommsDevice: return "BaseCommsDevice";
    }
    return "?";
}

bool board_is_joint(BoardClass board)
{
    // Non-joints are listed and anything else counts as a joint, so a new base or compute board
    // must be added here, or arm() would put it among the joints.
    switch (board) {
    case HM708:
    case VOZO2:
    case HN701B:
    case BaseCommsDevice:
        return false;
    default:
        return true;
    }
}

const std::vector<ProductClassFacts> &product_class_table()
{
    // Built by the first call and constant afterwards, so pointers and references to its entries
    // stay valid until the program ends.
    static const std::vector<ProductClassFacts> table = build_table();
    return table;
}

const ProductClassFacts *find_product_class_facts(std::string_view class_name)
{
    const auto &table = product_class_table();
    // The match is exact, including case. A linear search is enough for a table this small.
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const ProductClassFacts &f) { return f.class_name == class_name; });
    return it == table.end() ? nullptr : &*it;
}

// For names written in the code itself; a name from saved or user data should go through
// find_product_class_facts(), which reports a miss as null.
const ProductClassFacts &product_class_facts(std::string_view class_name)
{
    if (const ProductClassFacts *f = find_product_class_facts(class_name))
        return *f;
    throw std::out_of_range("No product class named " + std::string(class_name));
}
