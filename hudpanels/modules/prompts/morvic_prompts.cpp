/*
 * Runs two kinds of prompt for second-line arms and the masters that create them. The base class's
 * loop calls each prompt's check(), which ends in show(), in hide(), or in leaving the prompt as
 * it was. PassivePrompt decides from the modes the arm already holds, while FactoryPrompt first
 * asks the compute board and waits. The override runs as a task of its own, beside that loop, and
 * holds guarded pointers because the arm or the prompt can go while it waits.
 */
#include "hudpanels/modules/prompts/morvic_prompts.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/device.h"
#include "products/product_morvic.h"

namespace {

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.prompts");
    return logger;
}

const int PASSIVE = int(to_int(Mode::PASSIVE));
const int EXIT_PASSIVE = int(to_int(Mode::EXIT_PASSIVE));
const int INIT = int(to_int(Mode::INIT));
const int FACTORY = int(to_int(Mode::FACTORY));

// Two ways to be gone: a QPointer whose object was deleted gives null, while a removed arm can
// still be allocated and says so through removed(). Null has to be tested first.
bool gone(const HSProduct *product)
{
    return !product || product->removed();
}

std::vector<HSProduct *> morvic_arms()
{
    // The result is a separate vector of base-class pointers, so it does not follow later changes
    // to the instance list.
    const auto &arms = ProductMorvicArm::static_class().instances();
    return {arms.begin(), arms.end()};
}

} // namespace

// --- PassivePrompt ---

PassivePrompt::PassivePrompt(ProductMorvicArm *product, QObject *parent) : StartupPrompt(LAYOUT, parent), product_(product)
{
}

// The ids keep the caller's order. For {2, 3, 4} the loop collects "2, 3", ids.back() gives 4, and
// the text starts "Joints 2, 3 and 4 are in PASSIVE MODE".
QString PassivePrompt::passive_text(const std::vector<int> &ids)
{
    const QString tail = QStringLiteral(" PASSIVE MODE. Joint controls are disabled for passive joints.");
    if (ids.empty())
        return {};
    if (ids.size() == 1)
        return QStringLiteral("Joint %1 is in").arg(ids.front()) + tail;
    QStringList first;
    // Stops one short of the end, since the last id goes after "and". At least two ids are left
    // here, so the list is never empty.
    for (size_t i = 0; i + 1 < ids.size(); ++i)
        first << QString::number(ids[i]);
    return QStringLiteral("Joints %1 and %2 are in").arg(first.join(QStringLiteral(", "))).arg(ids.back()) + tail;
}

bool PassivePrompt::booting() const
{
    // The cast gives null both for a deleted arm and for one without a kinematics engine, and
    // neither counts as booting.
    auto *engine = dynamic_cast<ProductMorvicArmKinematicsEngine *>(product_.data());
    if (!engine || engine->removed())
        return false;
    // An arm on which neither board has reported a mode is not booting either: the base comms
    // board has to be known.
    if (engine->hm_base_zo2().mode.has_value() || !engine->hm_base_708().mode.has_value())
        return false;
    for (const Device *joint : engine->hm_joints())
        if (joint->mode.get() == PASSIVE)
            return true;
    return false;
}

void PassivePrompt::set_help_label(const QString &text)
{
    // check() sets the same text pass after pass; without this test the signal would fire each
    // time.
    if (text == help_label_)
        return;
    help_label_ = text;
    emit help_label_changed();
}

void PassivePrompt::set_dialog_open(bool open)
{
    if (open == override_dialog_open_)
        return;
    override_dialog_open_ = open;
    emit override_dialog_open_changed();
}

// Nothing here waits, so the plain arm pointer stays good to the end and the override's extra call
// cannot interleave with the loop's. A joint whose mode is still unknown compares unequal to
// PASSIVE and is not listed.
QCoro::Task<> PassivePrompt::check()
{
    ProductMorvicArm *arm = product_.data();
    if (gone(arm))
        co_return;
    if (auto *engine = dynamic_cast<ProductMorvicArmKinematicsEngine *>(arm)) {
        // Comes before the joint list because booting() also needs a passive joint: the list below
        // would otherwise replace the booting text.
        if (booting()) {
            set_help_label(BOOTING_TEXT);
            show();
            co_return;
        }
        // While the compute board reports INIT and the base comms board is known, the prompt stays
        // down even if joints are passive.
        if (engine->hm_base_zo2().mode.get() == INIT && engine->hm_base_708().mode.has_value()) {
            hide();
            co_return;
        }
    }
    std::vector<int> passive;
    for (const Device *joint : arm->hm_joints())
        if (joint->mode.get() == PASSIVE)
            passive.push_back(joint->device_id());
    if (passive.empty()) {
        hide();
        co_return;
    }
    // The label goes first, so the prompt enters the stack with its current text.
    set_help_label(passive_text(passive));
    show();
}

void PassivePrompt::open_modal_override()
{
    // Asked afresh at the press, so the answer can differ from the label, which dates from the
    // last check().
    if (booting())
        set_dialog_open(true);
    else
        run_override();
}

void PassivePrompt::confirm_override()
{
    set_dialog_open(false);
    run_override();
}

void PassivePrompt::cancel_override()
{
    set_dialog_open(false);
}

// Takes all the arm's joints, not just the passive ones. The task outlives this call, hence a
// QPointer for each joint.
void PassivePrompt::run_override()
{
    if (gone(product_))
        return;
    std::vector<QPointer<Device>> joints;
    for (Device *joint : product_->hm_joints())
        joints.emplace_back(joint);
    hc_asyncio::create_task(override_joints(this, product_.data(), std::move(joints)), "passive override");
}

// Static, so the coroutine depends on its guarded arguments and not on `this`. A prompt destroyed
// midway does not stop the remaining joints; it is looked at only after the loop.
QCoro::Task<> PassivePrompt::override_joints(QPointer<PassivePrompt> self, QPointer<HSProduct> product,
                                             std::vector<QPointer<Device>> joints)
{
    // One joint at a time, each read back before the next: an arm removed on the way ends it.
    for (const QPointer<Device> &joint : joints) {
        // One missing joint ends the whole run, and override_done is then not emitted.
        if (!joint || gone(product))
            co_return;
        joint->send(int(PacketID::MODE), PacketValue::ints({EXIT_PASSIVE}));
        // The mode read back is not examined: a joint that is still passive does not hold up the
        // next one.
        QCoro::Task<> read_back = joint->get_mode();
        co_await read_back;
    }
    if (!self || gone(product))
        co_return;
    emit self->override_done();
    // Checks at once, so the prompt follows the new modes without waiting out the loop's pause.
    QCoro::Task<> again = self->check();
    co_await again;
}

// --- FactoryPrompt ---

FactoryPrompt::FactoryPrompt(ProductMorvicArm *product, QObject *parent)
    : StartupPrompt(LAYOUT, parent), product_(product),
      prompt_text_(QStringLiteral("%1 %2: Compute is in passthrough Mode. Collision Avoidance is disabled.")
                       .arg(product->product_name())
                       .arg(product->uid))
{
}

QCoro::Task<> FactoryPrompt::check()
{
    auto *engine = dynamic_cast<ProductMorvicArmKinematicsEngine *>(product_.data());
    if (!engine || engine->removed())
        co_return;
    // The guards are taken before the wait, because afterwards neither `this` nor the engine may
    // be touched unchecked.
    const QPointer<FactoryPrompt> self(this);
    const QPointer<Device> compute(&engine->hm_base_zo2());
    const QPointer<HSProduct> arm(engine);
    QCoro::Task<> read = compute->get_mode();
    co_await read;
    // The arm may have gone while the board was asked.
    if (!self || gone(arm) || !compute)
        co_return;
    // Without a mode the prompt stays as it was, shown or hidden; an unknown mode is not taken for
    // "left factory mode".
    const auto mode = compute->mode.get();
    if (!mode)
        co_return;
    if (*mode == FACTORY)
        show();
    else
        hide();
}

// --- masters ---

std::vector<HSProduct *> PassiveModePromptMaster::watched() const
{
    return morvic_arms();
}

StartupPrompt *PassiveModePromptMaster::make_prompt(HSProduct *product)
{
    logger()->debug("Creating passive boot Prompt");
    // The cast holds because watched() lists only ProductMorvicArm instances. As a child of the
    // master, the prompt is destroyed with it at the latest.
    return new PassivePrompt(static_cast<ProductMorvicArm *>(product), this);
}

std::vector<HSProduct *> FactoryModePromptMaster::watched() const
{
    return morvic_arms();
}

StartupPrompt *FactoryModePromptMaster::make_prompt(HSProduct *product)
{
    logger()->debug("Creating Factory Mode Prompt");
    // An arm without a kinematics engine gets this prompt too, but check() returns at its cast and
    // never shows it.
    return new FactoryPrompt(static_cast<ProductMorvicArm *>(product), this);
}
