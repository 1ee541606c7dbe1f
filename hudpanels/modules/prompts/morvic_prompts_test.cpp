// The passive-joint and factory-mode prompts of a seven-function second-line arm whose boards sit
// on a memory-board bus behind the real connection server child: joint modes come from the
// arm's own polling, the compute board's mode from the prompt's reads, and the override's
// EXIT_PASSIVE frames reach the joints one by one.
#include "hudpanels/modules/prompts/morvic_prompts.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "station_test_app.h"
#include "hc_asyncio.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "products/product_morvic.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const int MODE = int(PacketID::MODE);
const int REQUEST = int(PacketID::REQUEST);
// Bus ids of the two base boards, clear of the joints' 1 to 7.
constexpr int BASE_COMMS = 13;
constexpr int COMPUTE = 14;

QByteArray mode_payload(Mode mode)
{
    // A payload of exactly one byte, the mode's number.
    return QByteArray(1, char(to_int(mode)));
}

// The cases cover the three branches, with two and three ids both taking the last: {2, 5} needs no
// comma, {2, 3, 4} does.
TEST(PassivePromptText, NamesThePassiveJoints)
{
    const QString tail = QStringLiteral(" PASSIVE MODE. Joint controls are disabled for passive joints.");
    const struct {
        std::vector<int> ids;
        QString text;
    } cases[] = {
        {{}, QString()},
        {{3}, QStringLiteral("Joint 3 is in") + tail},
        {{2, 5}, QStringLiteral("Joints 2 and 5 are in") + tail},
        {{2, 3, 4}, QStringLiteral("Joints 2, 3 and 4 are in") + tail},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PassivePrompt::passive_text(c.ids), c.text) << c.ids.size() << " joints";
}

// Puts an arm on a simulated bus and runs both masters on it. Tests change bus memory and wait for
// the prompts to follow. StationAppFirst is the first base so that it is constructed before
// ArmLinkTest.
class MorvicPromptsTest : public StationAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        // A failed assertion or a skip in the base SetUp() only returns from that function, so it
        // has to be noticed here before the link is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // PERIOD is shared by the whole program, so the old value is kept for TearDown().
        saved_period = StartupPrompt::PERIOD;
        StartupPrompt::PERIOD = 100ms;
        // in_stack() uses the panel without a null test, so it has to exist before a prompt is
        // looked at.
        HelpLayoutPanel::get_instance();
        bus.keeps_writes = true;
        // With all boards in standby neither prompt has a reason to show, and each test brings
        // about its own condition.
        for (int joint = 1; joint <= 7; ++joint)
            bus.memory[{joint, MODE}] = mode_payload(Mode::STANDBY);
        bus.memory[{BASE_COMMS, MODE}] = mode_payload(Mode::STANDBY);
        bus.memory[{COMPUTE, MODE}] = mode_payload(Mode::STANDBY);
        // A joint told to leave passive mode stands by.
        bus.on_frame = [this](const zvl_protocol::ParsedPacket &p) {
            // The empty test guards the access to byte 0, and quint8 keeps a mode above 127 from
            // turning negative where char is signed.
            if (p.packet_id == MODE && !p.payload.isEmpty() && quint8(p.payload[0]) == to_int(Mode::EXIT_PASSIVE)) {
                exit_passive_order.push_back(p.device_id);
                bus.memory[{p.device_id, MODE}] = mode_payload(Mode::STANDBY);
            }
        };
        link = udp_handle(bus);
        arm = &make<ProductMorvic7>(link);
        ASSERT_TRUE(arm);
        // The masters come after the arm, so their first pass already finds it.
        passive = std::make_unique<PassiveModePromptMaster>();
        factory = std::make_unique<FactoryModePromptMaster>();
        passive->start();
        factory->start();
        // Waits for the prompts to exist, not to be shown; before a master's first pass
        // prompt_of() gives null.
        ASSERT_TRUE(run_until([&] { return passive_prompt() && factory_prompt(); }, 10s)) << "no prompts for the arm";
    }
    void TearDown() override
    {
        // Destroying a master destroys its child prompts, which take themselves off the help
        // stack, so this comes before the panel is shut down.
        passive.reset();
        factory.reset();
        ArmLinkTest::TearDown();
        help_panels::shutdown();
        StartupPrompt::PERIOD = saved_period;
    }
    PassivePrompt *passive_prompt() const { return static_cast<PassivePrompt *>(passive->prompt_of(arm)); }
    StartupPrompt *factory_prompt() const { return factory->prompt_of(arm); }
    static bool in_stack(const QObject *prompt) { return HelpLayoutPanel::instance()->contains(prompt); }
    // shown() and hidden() are not opposites: each wants the flag and the stack to agree. A prompt
    // flagged as shown but absent from the stack satisfies neither, so a wait on either one fails.
    bool shown(const StartupPrompt *prompt) const { return prompt->shown() && in_stack(prompt); }
    bool hidden(const StartupPrompt *prompt) const { return !prompt->shown() && !in_stack(prompt); }
    // Changes only the board's memory; the arm learns of it when it next reads that joint.
    void set_joint(int joint, Mode mode) { bus.memory[{joint, MODE}] = mode_payload(mode); }
    bool compute_mode_asked() const
    {
        // The request's payload is searched for the MODE id, so a request for something else does
        // not count.
        for (const auto &p : bus.received)
            if (p.device_id == COMPUTE && p.packet_id == REQUEST && p.payload.contains(char(MODE)))
                return true;
        return false;
    }

    UdpDevice bus;
    CommConnection *link = nullptr;
    // Not owned here: the fixture's products list holds the arm, and the pointer dangles once a
    // test has destroyed it.
    ProductMorvicArmKinematicsEngine *arm = nullptr;
    std::unique_ptr<PassiveModePromptMaster> passive;
    std::unique_ptr<FactoryModePromptMaster> factory;
    std::vector<int> exit_passive_order;
    std::chrono::milliseconds saved_period{};
};

} // namespace

TEST_F(MorvicPromptsTest, PassiveJointsAreNamedAndTheOverrideFreesThemOneByOne)
{
    PassivePrompt *prompt = passive_prompt();
    // Waits for a known mode first; otherwise the prompt could be hidden merely because no joint
    // had answered yet.
    EXPECT_TRUE(run_until([&] { return arm->hm_joints()[0]->mode.has_value(); }, 10s)) << "the joints' modes never came";
    EXPECT_TRUE(hidden(prompt));

    for (int joint : {2, 3, 4})
        set_joint(joint, Mode::PASSIVE);
    ASSERT_TRUE(run_until([&] { return shown(prompt); }, 10s)) << "passive joints shown no prompt";
    EXPECT_EQ(prompt->help_label(),
              QStringLiteral("Joints 2, 3 and 4 are in PASSIVE MODE. Joint controls are disabled for passive joints."));

    // Not booting: the override runs at once, no confirmation asked.
    QSignalSpy done(prompt, &PassivePrompt::override_done);
    prompt->open_modal_override();
    EXPECT_FALSE(prompt->override_dialog_open());
    ASSERT_TRUE(run_until([&] { return !done.isEmpty(); }, 20s)) << "the override never ended";
    // All seven joints are told, in order, though only 2, 3 and 4 were passive.
    EXPECT_EQ(exit_passive_order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(run_until([&] { return hidden(prompt); }, 10s)) << "freed joints still prompted";
    EXPECT_FALSE(factory_prompt()->shown());
}

TEST_F(MorvicPromptsTest, ABootingKinematicsEngineIsToldAndItsOverrideAsksFirst)
{
    // The compute board has to fall silent before its mode becomes known, since a known mode makes
    // booting() false.
    PassivePrompt *prompt = passive_prompt();
    // The compute board does not answer yet; the base comms board does.
    bus.silent.insert({COMPUTE, MODE});
    // booting() needs the base comms board's mode, so it is read here and not left to polling.
    ASSERT_TRUE(run_task(arm->hm_base_708().get_mode()).value);
    set_joint(5, Mode::PASSIVE);
    ASSERT_TRUE(run_until([&] { return shown(prompt) && prompt->help_label() == PassivePrompt::BOOTING_TEXT; }, 10s))
        << prompt->help_label().toStdString();

    prompt->open_modal_override();
    EXPECT_TRUE(prompt->override_dialog_open());
    // Three shortened periods, time enough for an unconfirmed override to show up on the bus.
    run_for(300ms);
    EXPECT_TRUE(exit_passive_order.empty()) << "the override went out before it was confirmed";
    prompt->cancel_override();
    EXPECT_FALSE(prompt->override_dialog_open());

    prompt->open_modal_override();
    // The spy is in place before the confirmation, so the signal cannot be missed.
    QSignalSpy done(prompt, &PassivePrompt::override_done);
    prompt->confirm_override();
    EXPECT_FALSE(prompt->override_dialog_open());
    ASSERT_TRUE(run_until([&] { return !done.isEmpty(); }, 20s));
    EXPECT_EQ(exit_passive_order.size(), 7u);

    // The engine comes up (INIT) with the base comms board known: the prompt goes.
    bus.silent.clear();
    bus.memory[{COMPUTE, MODE}] = mode_payload(Mode::INIT);
    EXPECT_TRUE(run_until([&] { return hidden(prompt); }, 10s));
}

TEST_F(MorvicPromptsTest, AComputeBoardInFactoryModeIsPromptedUntilItLeavesIt)
{
    StartupPrompt *prompt = factory_prompt();
    // From here on this local hides the fixture's method of the same name.
    auto *factory_prompt = static_cast<FactoryPrompt *>(prompt);
    EXPECT_EQ(factory_prompt->prompt_text(), arm->product_name() + QStringLiteral(" %1: Compute is in passthrough Mode. "
                                                                                 "Collision Avoidance is disabled.")
                                                                       .arg(arm->uid));
    bus.memory[{COMPUTE, MODE}] = mode_payload(Mode::FACTORY);
    EXPECT_TRUE(run_until([&] { return shown(prompt); }, 10s));
    // A read that gets no answer changes nothing.
    bus.silent.insert({COMPUTE, MODE});
    // Fifteen of the shortened pauses; passes that wait for the silent board make the actual
    // number smaller.
    run_for(1500ms);
    EXPECT_TRUE(shown(prompt));
    bus.silent.clear();
    bus.memory[{COMPUTE, MODE}] = mode_payload(Mode::STANDBY);
    EXPECT_TRUE(run_until([&] { return hidden(prompt); }, 10s));
}

TEST_F(MorvicPromptsTest, AnArmRemovedWhileItsComputeBoardIsAskedLosesItsPromptsAndNothingElseHappens)
{
    set_joint(2, Mode::PASSIVE);
    bus.memory[{COMPUTE, MODE}] = mode_payload(Mode::FACTORY);
    ASSERT_TRUE(run_until([&] { return shown(passive_prompt()) && shown(factory_prompt()); }, 10s));
    // Guarded pointers, because the master deletes the prompts later and the test has to see them
    // become null.
    const QPointer<StartupPrompt> passive_gone = passive_prompt();
    const QPointer<StartupPrompt> factory_gone = factory_prompt();

    // The next read of the compute board waits for an answer that never comes; the arm goes
    // meanwhile.
    bus.silent.insert({COMPUTE, MODE});
    // Forgets earlier requests, so the wait below ends on one sent after the board fell silent.
    bus.received.clear();
    ASSERT_TRUE(run_until([&] { return compute_mode_asked(); }, 10s));
    // Ownership leaves the list first; the arm is then removed and destroyed while the prompt's
    // read is still pending.
    auto product = std::move(products.back());
    products.pop_back();
    product->remove_self();
    product.reset();

    EXPECT_TRUE(run_until([&] { return passive_gone.isNull() && factory_gone.isNull(); }, 10s))
        << "the removed arm kept its prompts";
    EXPECT_EQ(HelpLayoutPanel::instance()->layouts().size(), 1u) << "a prompt stayed in the help stack";
    EXPECT_EQ(passive->prompt_count(), 0u);
    EXPECT_EQ(factory->prompt_count(), 0u);
    // Keeps the loop turning after the prompts have gone, so that anything still pending can
    // finish and a failure would show in the exit status.
    run_for(1000ms);
    EXPECT_EQ(hc_asyncio::exit_status(0), 0) << "a prompt loop failed and would have ended the station";
}
