/*
 * Exercises the controller and the module table against real product and board objects made for
 * each test. The binding tests count callback keys and bound values before, during and after a
 * switch, a removal or an early death, so a registration left behind shows up as a difference. The
 * table tests use two product classes, one derived from the other, to show which rows apply and
 * when modules are made.
 */
#include "hudpanels/modules/panel_base/product_bound_controller.h"

#include "hudpanels/modules/panel_base/module_table.h"
#include "made_products.h"
#include "product_test_fixture.h"
#include "products/device.h"
#include "products/hs_control_product.h"
#include "products/selected_device_manager.h"

#include <gtest/gtest.h>

namespace {

class Plain : public HSControlProduct {
public:
    static const ProductClass &static_class()
    {
        // Built on the first call and kept for the program's run. Asking for the base's class here
        // makes that one exist first, so the stored pointer is valid.
        static const ProductClass c({.name = QStringLiteral("BoundTestPlain"), .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    // The class is a parameter so that Special can pass its own; with a fixed one, a Special
    // object would be classed as Plain and miss the rows meant for it.
    explicit Plain(const ProductClass &cls = static_class()) : HSControlProduct(cls, std::vector<int>{1, 2}) {}
};
class Special : public Plain {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("BoundTestSpecial"), .bases = {&Plain::static_class()}});
        return c;
    }
    Special() : Plain(static_class()) {}
};

using Keys = std::multiset<HSProduct::Key>;

class BoundTest : public ProductTest, public MadeProducts {
protected:
    // Products still present are told to remove themselves before the list lets go of them; empty
    // entries are skipped.
    void destroy_products() override
    {
        for (auto &p : products)
            if (p)
                p->remove_self();
        products.clear();
    }
};

// Registers one of everything a panel registers.
void register_all(ProductBoundController &bound, Device &board, Observable<int> &value, QObject &owner)
{
    // The callbacks do nothing, because these tests look at whether a registration exists and not
    // at what it delivers.
    const auto noop = [](int, int, const PacketValue &) {};
    EXPECT_NE(bound.permanent_callback(1, int(PacketID::POSITION), noop), 0u);
    EXPECT_NE(bound.heartbeat_callback(2, int(PacketID::CURRENT), noop, 5.0), 0u);
    EXPECT_NE(bound.device_callback(board, int(PacketID::MODE), noop), 0u);
    EXPECT_NE(bound.device_heartbeat(board, int(PacketID::VELOCITY), noop, 2.0), 0u);
    EXPECT_NE(bound.persistent_request_bind(board, "mode", [] {}), 0u);
    EXPECT_NE(bound.bind(&owner, value, [] {}), 0u);
}

} // namespace

TEST_F(BoundTest, BindingASwitchingToBAndRemovingBLeavesNoKeyOnEither)
{
    Plain *a = &make<Plain>(link.get());
    Plain *b = &make<Plain>(link.get());
    // A product may hold keys of its own before any panel binds to it, so later checks compare
    // with these snapshots and not with an empty set.
    const Keys a_own = a->permanent_callback_keys(), b_own = b->permanent_callback_keys();
    const Keys a_beats = a->heartbeat_callback_keys(), b_beats = b->heartbeat_callback_keys();
    Device board_a(link.get(), 1), board_b(link.get(), 1);
    const size_t a_board_callbacks = board_a.packet_callback_count();
    // One value serves both rounds of registration, so its count must go from 1 back to 0 at the
    // switch, and again at the removal.
    Observable<int> value;
    QObject owner;
    int gone = 0;

    ProductBoundController bound;
    bound.on_product_gone = [&] { ++gone; };
    bound.set_product(a);
    register_all(bound, board_a, value, owner);
    EXPECT_NE(a->permanent_callback_keys(), a_own);
    EXPECT_NE(a->heartbeat_callback_keys(), a_beats);
    EXPECT_EQ(value.bound_count(), 1u);

    // Switching must undo what was registered on `a`, on its board and on the value, although the
    // test releases nothing by hand.
    bound.set_product(b);
    EXPECT_EQ(a->permanent_callback_keys(), a_own);
    EXPECT_EQ(a->heartbeat_callback_keys(), a_beats);
    EXPECT_EQ(board_a.packet_callback_count(), a_board_callbacks);
    EXPECT_EQ(board_a.heartbeat_callback_count(), 0u);
    EXPECT_EQ(value.bound_count(), 0u);
    // A switch is the panel's own choice, so on_product_gone stays silent; it is meant for a
    // product that disappears.
    EXPECT_EQ(gone, 0);

    register_all(bound, board_b, value, owner);
    // The notice runs inside this call, so the checks below can follow at once without waiting for
    // events.
    b->remove_self();
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(bound.product(), nullptr);
    EXPECT_EQ(bound.registration_count(), 0u);
    // A removed product loses its own keys too, hence the empty set here and not `b_own`.
    EXPECT_EQ(b->permanent_callback_keys(), Keys{}) << "a removed product keeps nothing";
    EXPECT_EQ(board_b.heartbeat_callback_count(), 0u);
    EXPECT_EQ(value.bound_count(), 0u);
    // Nothing to register on while no product is held.
    EXPECT_EQ(bound.permanent_callback(1, 1, [](int, int, const PacketValue &) {}), 0u);
    EXPECT_EQ(a->permanent_callback_keys(), a_own);
}

TEST_F(BoundTest, ABoardOrValueOwnerThatDiesFirstIsSkippedOnRelease)
{
    Plain *a = &make<Plain>(link.get());
    auto board = std::make_unique<Device>(link.get(), 2);
    auto owner = std::make_unique<QObject>();
    auto value = std::make_unique<Observable<int>>();
    {
        ProductBoundController bound;
        bound.set_product(a);
        register_all(bound, *board, *value, *owner);
        // The board and the owner die while the controller still holds closures for them. The
        // value is held there as a raw pointer, so only the guarded pointer to its owner tells the
        // release not to touch it.
        board.reset();
        owner.reset();
        value.reset();
        bound.set_product(nullptr);
        EXPECT_EQ(bound.registration_count(), 0u);
    }
    // Reaching this point is the check: no release used a destroyed object, and the controller's
    // destructor found nothing more to do.
    SUCCEED();
}

TEST_F(BoundTest, ModuleTableMakesApplyingModulesOnceKeepsThemAndListsThemInRowOrder)
{
    struct Probe : ProductPanel {
        using ProductPanel::ProductPanel;
    };
    int made = 0;
    auto maker = [&made] {
        ++made;
        return std::make_unique<Probe>();
    };
    // The rows cover the four cases: no class list, a subclass only, factory mode only, and a base
    // class that also accepts its subclass.
    ModuleTable table({{"every product", {}, false, maker},
                       {"special only", {&Special::static_class()}, false, maker},
                       {"factory", {&Plain::static_class()}, true, maker},
                       {"plain", {&Plain::static_class()}, false, maker}});
    Plain *plain = &make<Plain>(link.get());
    Special *special = &make<Special>(link.get());

    auto names = [&](const std::vector<ProductPanel *> &mods) {
        std::vector<QString> out;
        // The outer loop goes over the names, so the result is in row order whatever the order of
        // `mods`. The real position is checked separately through active()[1].
        for (const char *n : {"every product", "special only", "factory", "plain"})
            for (ProductPanel *m : mods)
                if (m == table.module(QString::fromLatin1(n)))
                    out.push_back(QString::fromLatin1(n));
        return out;
    };
    // Special derives from Plain, so the "plain" row applies to it too. Factory mode is off, which
    // leaves three modules to make.
    EXPECT_EQ(names(table.update(special, false)), (std::vector<QString>{"every product", "special only", "plain"}));
    EXPECT_EQ(table.active()[1], table.module("special only"));
    EXPECT_EQ(made, 3);
    EXPECT_EQ(table.module("plain")->product(), special);

    // The "special only" row drops out and the factory row applies for the first time, so one
    // module is added: 3 + 1 = 4.
    EXPECT_EQ(names(table.update(plain, true)), (std::vector<QString>{"every product", "factory", "plain"}));
    EXPECT_EQ(made, 4) << "modules are made on first use and kept";
    EXPECT_EQ(table.module("special only")->product(), nullptr) << "a module that stopped applying has no product";

    // The removal reaches the module through its own controller; the table has not been updated in
    // between.
    plain->remove_self();
    EXPECT_EQ(table.module("plain")->product(), nullptr);
    EXPECT_TRUE(table.update(nullptr, true).empty());
}

TEST_F(BoundTest, ModuleTableFollowsTheSelectedProduct)
{
    // Made before the table, so it is destroyed after it, and the table's follower goes while the
    // manager still exists.
    SelectedDeviceManager selection;
    ModuleTable table({{"plain", {&Plain::static_class()}, false, [] { return std::make_unique<ProductPanel>(); }}});
    int changes = 0;
    table.follow_selection([] { return false; }, [&] { ++changes; });
    Plain *plain = &make<Plain>(link.get());
    selection.set_selected_device(plain);
    ASSERT_EQ(table.active().size(), 1u);
    EXPECT_EQ(table.active()[0]->product(), plain);
    selection.set_selected_device(nullptr);
    EXPECT_TRUE(table.active().empty());
    // At least two, one for each selection change here; follow_selection() can add a call of its
    // own when it starts.
    EXPECT_GE(changes, 2);
}
