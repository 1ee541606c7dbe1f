/*
 * Drives transactions against an in-memory board and checks the mode, save counter and holds they
 * leave behind. Each test starts from fresh(), which rebuilds product, board and device. Faults
 * are injected through the board's switches or its on_exchange callback, which lets a test act in
 * the middle of a chosen step. The device talks to board_ while the product has a separate link,
 * so removing the product does not by itself destroy the device.
 */
#include "hudpanels/modules/panel_base/device_write_transaction.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "saving_board_connection.h"
#include "link_test_support.h"
#include "product_test_fixture.h"
#include "products/hs_control_product.h"

#include <gtest/gtest.h>

namespace {

const int MODE = int(PacketID::MODE);
const int SAVE = int(PacketID::SAVE);
const int LIMIT = int(PacketID::CURRENT_LIMIT);
const int GAIN = int(PacketID::POSITION_GAIN);
const int FACTORY = int(to_int(Mode::FACTORY));
const int STANDBY = int(to_int(Mode::STANDBY));
const int DIRECT = int(to_int(Mode::DIRECT_CONTROL));
const int DISABLED = int(to_int(Mode::DISABLED));

// The smallest controllable product the tests need, with the single device id 7 that the fixture's
// board and device also use.
class Controlled : public HSControlProduct {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("WriteTransactionTestProduct"),
                                     .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    Controlled() : HSControlProduct(static_class(), std::vector<int>{7}) {}
};

using SavingBoard = SavingBoardConnection;

class WriteTransactionTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        fresh();
    }
    // A new product and a board in DIRECT_CONTROL that has saved 41 times.
    void fresh()
    {
        // Needed because the case loop calls fresh() repeatedly: replacing board_ first would
        // destroy the board while the old device was still built on it.
        destroy_products();
        board_ = std::make_unique<SavingBoard>();
        product = std::make_unique<Controlled>();
        product->set_connection(link.get());
        board_->put(7, MODE, PacketValue::ints({DIRECT}));
        board_->put(7, SAVE, PacketValue::ints({41}));
        device = std::make_unique<Device>(board_.get(), 7);
        // The save's short settle passes at once.
        device->clock.sleep = [](hc::CancellationToken, Device::Seconds) -> QCoro::Task<bool> { co_return true; };
    }
    void destroy_products() override
    {
        // The device was made from the board's raw pointer, so it goes first and the board last.
        device.reset();
        if (product)
            product->remove_self();
        product.reset();
        board_.reset();
    }

    // Queues LIMIT before GAIN, an order the fault cases rely on: refusing GAIN fails the second
    // write, after the first was confirmed.
    WriteTransactionResult run(DeviceWriteTransaction::Options options, hc::CancellationToken token = {})
    {
        DeviceWriteTransaction t(product.get(), device.get(), options);
        t.write(LIMIT, PacketValue::floats({2.5f})).write(GAIN, PacketValue::floats({0.8f}));
        auto outcome = run_task(t.run(token));
        EXPECT_FALSE(outcome.error) << "the transaction threw";
        return outcome.value.value_or(WriteTransactionResult{});
    }

    std::unique_ptr<SavingBoard> board_;
    SavingBoard &board() { return *board_; }
    std::unique_ptr<Controlled> product;
    std::unique_ptr<Device> device;
};

} // namespace

TEST_F(WriteTransactionTest, EveryPathThatAskedForFactoryEndsInStandbyAndGivesBackOnlyItsHold)
{
    using Save = DeviceWriteTransaction::Save;
    enum class Fault { None, RefuseFactory, RefuseWrite, CounterStuck, RemoveProduct, Cancel };
    // writes_tried counts recorded results, including a refused or interrupted one. A refused GAIN
    // therefore gives 2, a cancel during the first write gives 1, and a refused FACTORY gives 0
    // because the write loop is never reached.
    const struct {
        const char *name;
        Fault fault;
        Save save;
        const char *failed_step;
        size_t writes_tried;
        bool saved;
    } cases[] = {
        {"all confirmed, factory save", Fault::None, Save::FactorySave, "", 2, true},
        {"FACTORY refused", Fault::RefuseFactory, Save::FactorySave, "factory mode", 0, false},
        {"a write not confirmed", Fault::RefuseWrite, Save::FactorySave, "write", 2, false},
        {"save counter stuck", Fault::CounterStuck, Save::FactorySave, "save", 2, false},
        {"product removed after the first write", Fault::RemoveProduct, Save::FactorySave, "product removed", 1, false},
        {"cancelled during the first write", Fault::Cancel, Save::PlainSave, "cancelled", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the board, and one removes the product, so nothing may carry over to
        // the next.
        fresh();
        hc::CancellationToken token;
        std::vector<bool> held_during;
        board().refuse_factory = c.fault == Fault::RefuseFactory;
        board().counter_stuck = c.fault == Fault::CounterStuck;
        if (c.fault == Fault::RefuseWrite)
            board().refused_packets = {GAIN};
        int exchanges = 0;
        board().on_exchange = [&] {
            // Sampled before the fault is injected, so the removal case records the hold as it
            // stood when the exchange began.
            held_during.push_back(product->control_holds().held());
            // The first exchange is the FACTORY request; the second the first write.
            if (++exchanges == 2 && c.fault == Fault::RemoveProduct)
                product->remove_self();
            // The cancel arrives while the write is in progress. That write still completes and is
            // recorded, then the check after it ends the transaction before GAIN.
            if (exchanges == 2 && c.fault == Fault::Cancel)
                token.cancel();
        };

        const auto result = run({.factory_mode = true, .save = c.save, .holder = QStringLiteral("jaw setup")}, token);

        EXPECT_EQ(result.ok, std::string(c.failed_step).empty());
        EXPECT_EQ(result.failed_step.toStdString(), c.failed_step);
        EXPECT_FALSE(result.message.isEmpty());
        EXPECT_EQ(result.writes.size(), c.writes_tried);
        ASSERT_FALSE(board().modes.empty());
        // Holds for the refused FACTORY too: the transaction notes the request before sending it,
        // so the way back to STANDBY runs whatever the answer was.
        EXPECT_EQ(board().modes.back(), STANDBY) << "the board is left in mode " << board().modes.back();
        EXPECT_EQ(board().mode(7), STANDBY);
        // The counter starts at 41, so 42 means exactly one save was taken and any other value
        // counts as not saved.
        EXPECT_EQ(int(board().at(7, SAVE)->to_doubles().front()) == 42, c.saved);
        for (bool held : held_during)
            EXPECT_TRUE(held) << "an exchange ran without the controls held";
        EXPECT_FALSE(product->control_holds().held()) << "the transaction's hold outlived it";
    }
}

// Both stops must remain as holders once the transaction has released its own hold, whether they
// were taken before it or in the middle of it.
TEST_F(WriteTransactionTest, AnEmergencyStopHoldTakenBeforeOrDuringTheWriteSurvivesIt)
{
    HoldSwitch::Hold estop_before = product->hold_controls("emergency stop");
    HoldSwitch::Hold estop_during;
    board().on_exchange = [&] {
        // The callback runs on each exchange; this check makes only the first one take the second
        // stop.
        if (!estop_during.holding())
            estop_during = product->hold_controls("emergency stop 2");
    };
    const auto result = run({.factory_mode = true, .save = DeviceWriteTransaction::Save::FactorySave});
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(product->control_holds().holders(), (std::vector<std::string>{"emergency stop", "emergency stop 2"}));
    estop_before.release();
    estop_during.release();
    EXPECT_FALSE(product->control_holds().held());
}

TEST_F(WriteTransactionTest, ABoardObjectGoneDuringAnEmergencyStopIsNotTakenOutOfDisabled)
{
    int exchanges = 0;
    board().on_exchange = [&] {
        // The first write: the emergency stop holds sending and disables the board, and the
        // board's object goes with its product.
        if (++exchanges == 2) {
            board().sending = false;
            board().put(7, MODE, PacketValue::ints({DISABLED}));
            // The product itself stays, so the null device pointer alone makes the transaction
            // stop. The way back then has only the saved connection, which refuses to send while
            // sending is false, so standby_sent stays false.
            device.reset();
        }
    };
    DeviceWriteTransaction t(product.get(), device.get(), {.factory_mode = true});
    t.write(LIMIT, PacketValue::floats({2.5f}));
    const auto outcome = run_task(t.run());
    // The outcome is dereferenced below, so an error or a missing value has to end the test here.
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(outcome.value->ok);
    EXPECT_FALSE(outcome.value->standby_sent);
    EXPECT_EQ(board().mode(7), DISABLED) << "the write took the board out of the emergency stop's DISABLED";
}

TEST_F(WriteTransactionTest, WithoutFactoryModeNothingButTheWritesAndThePlainSaveGoToTheBoard)
{
    const auto result = run({.save = DeviceWriteTransaction::Save::PlainSave});
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(board().modes.empty()) << "no mode change was asked for";
    EXPECT_EQ(board().mode(7), DIRECT);
    // The two confirmed writes do not appear in this list; the plain save is its only entry.
    ASSERT_EQ(board().sent.size(), 1u);
    EXPECT_EQ(board().sent[0].packet_id, SAVE);
    EXPECT_EQ(board().sent[0].data, PacketValue::ints({0}));
    EXPECT_EQ(*board().at(7, LIMIT), PacketValue::floats({2.5f}));
}

TEST_F(WriteTransactionTest, AProductGoneBeforeTheStartWritesNothing)
{
    // The product object still exists after this, so it is its removed() state, not a null
    // pointer, that stops the run before any hold or FACTORY request.
    product->remove_self();
    const auto result = run({.factory_mode = true});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failed_step, QStringLiteral("product removed"));
    EXPECT_TRUE(board().writes.empty());
}
