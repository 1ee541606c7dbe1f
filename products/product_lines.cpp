/*
 * Turns a row of the class table into a working product. ids_for() settles the id list,
 * make_boards() builds the boards from it, and finish_arm_construction() runs last, when the arm's
 * joints and kinematics exist. SelectionFollower ties a callback to the global selected-device
 * manager and drops it again on stop() or destruction. load_name_and_connection() applies saved
 * settings to a product that is already built.
 */
#include "products/product_lines.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/qt_format.h"
#include "hc_logging.h"
#include "products/devices/board_devices.h"

#include <stdexcept>

namespace product_lines {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("products.product_lines");
    return logger;
}

// Passes the length along, because a string_view need not end in a zero byte.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

std::unique_ptr<Device> make_board(BoardClass board, int device_id)
{
    switch (board) {
    case BoardClass::HV703: return std::make_unique<HV703>(nullptr, device_id);
    case BoardClass::HV703Base: return std::make_unique<HV703Base>(nullptr, device_id);
    case BoardClass::HV703KinematicsBase: return std::make_unique<HV703KinematicsBase>(nullptr, device_id);
    case BoardClass::HM703: return std::make_unique<HM703>(nullptr, device_id);
    case BoardClass::HM708: return std::make_unique<HM708>(nullptr, device_id);
    case BoardClass::VOZO2: return std::make_unique<VOZO2>(nullptr, device_id);
    case BoardClass::HN701A: return std::make_unique<HN701A>(nullptr, device_id);
    case BoardClass::HN701B: return std::make_unique<HN701B>(nullptr, device_id);
    case BoardClass::AdvancedJoint: return std::make_unique<AdvancedJoint>(nullptr, device_id);
    case BoardClass::BaseCommsDevice: return std::make_unique<BaseCommsDevice>(nullptr, device_id);
    }
    // Reached when `board` matches no case, for example after an enumerator is added without one
    // here.
    throw std::logic_error("Unknown board class");
}

std::vector<int> ids_for(const ProductClassFacts &facts, const ProductClass::Ids &ids)
{
    // With fixed ids the given list is ignored without an error: {5, 6} for the camera still gives
    // {176, 177}.
    std::vector<int> out = (ids && !facts.fixed_ids) ? *ids : facts.default_ids;
    // A longer list passes and its extra ids are kept: a five-board arm may carry six ids.
    if (out.size() < facts.boards.size())
        throw std::invalid_argument("List length does not match the amount of device_ids");
    return out;
}

ArmBoards make_boards(const ProductClassFacts &facts, const std::vector<int> &ids)
{
    ArmBoards boards;
    std::vector<Device *> built;
    for (size_t i = 0; i < facts.boards.size(); ++i) {
        boards.owned.push_back(make_board(facts.boards[i], ids.at(i)));
        // The raw pointers stay valid while `owned` grows, since moving a unique_ptr does not move
        // the Device it owns.
        built.push_back(boards.owned.back().get());
    }
    // The row holds indexes into its boards, not device ids; at() throws on one that is out of
    // range.
    for (int i : facts.device_list)
        boards.devices.push_back(built.at(size_t(i)));
    for (int i : facts.joints)
        boards.joints.push_back(built.at(size_t(i)));
    boards.end_effector = facts.end_effector;
    boards.probe_model = facts.probe_model;
    return boards;
}

void finish_arm_construction(ProductArm &arm)
{
    // Looked up by the arm's own class name, so a class without a row throws here.
    const ProductClassFacts &facts = product_class_facts(arm.product_class().name().toStdString());
    if (KinematicsEngine *ke = arm.kinematics()) {
        // Replaces whatever the engine allowed before; an arm without an engine skips this step.
        ke->allowed_km_direct_control_joints.clear();
        // These indexes count joints, not boards, so 0 is the arm's first joint.
        for (int k : facts.km_direct_joints)
            ke->allowed_km_direct_control_joints.push_back(arm.joints_list().at(size_t(k)));
    }
    // A new arm becomes the selected one only when none is: an arm added while the operator works
    // on another must not take the panels (and the arm they drive) away from it.
    if (facts.selects_itself && SelectedDeviceManager::instance && !SelectedDeviceManager::instance->selected())
        SelectedDeviceManager::instance->set_selected_device(&arm);
}

ProductClass::Definition class_definition(std::string_view class_name, std::vector<const ProductClass *> bases,
                                          ProductClass::Factory factory)
{
    const ProductClassFacts &facts = product_class_facts(class_name);
    ProductClass::Definition d;
    d.name = text(facts.class_name);
    d.bases = std::move(bases);
    d.display_name = text(facts.display_name);
    d.product_code = text(facts.product_code);
    d.line_name = text(facts.line_name);
    d.bootloader_parity = text(facts.bootloader_parity);
    d.factory = std::move(factory);
    return d;
}

void load_name_and_connection(HSProduct &product, const LoadSettings &settings, bool keep_name_when_empty)
{
    // An empty name is skipped when `keep_name_when_empty` is set, and otherwise overwrites the
    // current one.
    if (!keep_name_when_empty || !settings.loaded_name.isEmpty())
        product.name = settings.loaded_name;
    if (!settings.loaded_connection)
        return;
    // An unknown name is logged and the product keeps the connection it had.
    if (CommConnection *connection = CommConnection::get_connection_with_name(*settings.loaded_connection))
        product.set_connection(connection);
    else
        log()->warn("load_settings(): no connection named {} for {}", *settings.loaded_connection,
                       product.name.get().value_or(QString()));
}

SelectionFollower::SelectionFollower(std::function<void(HSProduct *)> on_change)
    : manager_(SelectedDeviceManager::instance)
{
    if (!manager_)
        return;
    // The callback captures copies rather than `this`, so it does not depend on the follower's
    // address.
    token_ = manager_->selected_device.bind([manager = manager_, on_change = std::move(on_change)] {
        if (manager)
            on_change(manager->selected());
    });
}

SelectionFollower::~SelectionFollower() { stop(); }

void SelectionFollower::stop()
{
    // Unbinding needs the manager, so it comes before the pointer is cleared; a manager already
    // destroyed reads as null and is skipped.
    if (manager_ && token_)
        manager_->selected_device.unbind(token_);
    manager_.clear();
    // Zero marks nothing bound, so the destructor can call stop() again after an explicit stop.
    token_ = 0;
}

} // namespace product_lines
