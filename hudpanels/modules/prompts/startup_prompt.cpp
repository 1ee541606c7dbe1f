/*
 * Gives prompts and their masters a repeating loop and keeps the prompts in step with the products
 * they belong to. A master's pass() drops prompts whose product has gone, then makes and starts
 * one for each new product; a started prompt runs its own check() until it is cancelled or
 * destroyed. Both loops are static coroutines holding a QPointer and a token, so they can outlive
 * their object and still notice that it has gone.
 */
#include "hudpanels/modules/prompts/startup_prompt.h"

#include "hc_asyncio.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/modules/prompts/master_arm_prompts.h"
#include "hudpanels/modules/prompts/morvic_prompts.h"
#include "products/hs_product.h"

// --- StartupPrompt ---

StartupPrompt::StartupPrompt(QString layout, QObject *parent) : QObject(parent), layout_(std::move(layout)) {}

StartupPrompt::~StartupPrompt()
{
    // Does not go through hide(), so no shown_changed comes from an object being destroyed. The
    // panel may have gone first, hence the null test.
    token_.cancel();
    if (HelpLayoutPanel *stack = HelpLayoutPanel::instance())
        stack->remove_layout(this);
}

void StartupPrompt::show()
{
    // A check() still under way when the prompt ended may yet call show(); this keeps it off the
    // screen.
    if (ended_)
        return;
    // Asked on each show(), even when already shown, so a prompt shown while there was no panel
    // enters the stack on a later pass.
    if (HelpLayoutPanel *stack = HelpLayoutPanel::instance())
        stack->add_layout(this, layout_);
    if (!shown_) {
        shown_ = true;
        emit shown_changed();
    }
}

void StartupPrompt::hide()
{
    if (HelpLayoutPanel *stack = HelpLayoutPanel::instance())
        stack->remove_layout(this);
    if (shown_) {
        shown_ = false;
        emit shown_changed();
    }
}

void StartupPrompt::start()
{
    // An ended prompt cannot be started again, and a second start() makes no second loop.
    if (started_ || ended_)
        return;
    started_ = true;
    hc_asyncio::create_task(loop(this, token_), "prompt loop");
}

// Ends the prompt for good but does not delete it; that is left to the owner.
void StartupPrompt::remove_self()
{
    token_.cancel();
    hide();
    ended_ = true;
}

QCoro::Task<> StartupPrompt::loop(QPointer<StartupPrompt> self, hc::CancellationToken token)
{
    // Every awaited task is a named one: g++ 12 mishandles temporaries awaited inside a loop.
    while (self && !token.cancelled()) {
        QCoro::Task<> pass = self->check();
        co_await pass;
        // check() may have waited, and the prompt may have been destroyed or ended meanwhile.
        if (!self || token.cancelled())
            co_return;
        // The pause follows the check, so a check of 400 ms with a PERIOD of 1000 ms starts the
        // next one after about 1400 ms. PERIOD is read each time round, so a change applies from
        // the next pause.
        QCoro::Task<bool> pause = token.sleep(PERIOD);
        const bool slept = co_await pause;
        // False means that the sleep was cut short by cancellation.
        if (!slept)
            co_return;
    }
}

// --- PromptMaster ---

PromptMaster::PromptMaster(QObject *parent) : QObject(parent) {}

PromptMaster::~PromptMaster()
{
    token_.cancel();
}

void PromptMaster::start()
{
    if (started_)
        return;
    started_ = true;
    hc_asyncio::create_task(loop(this, token_), "prompt master loop");
}

QCoro::Task<> PromptMaster::loop(QPointer<PromptMaster> self, hc::CancellationToken token)
{
    while (self && !token.cancelled()) {
        // pass() is an ordinary call without a wait, so `self` needs no second test before the
        // pause.
        self->pass();
        QCoro::Task<bool> pause = token.sleep(StartupPrompt::PERIOD);
        const bool slept = co_await pause;
        if (!slept)
            co_return;
    }
}

// --- ProductPromptMaster ---

namespace {
bool gone(const HSProduct *product)
{
    return !product || product->removed();
}
} // namespace

ProductPromptMaster::~ProductPromptMaster() = default;

StartupPrompt *ProductPromptMaster::prompt_of(const HSProduct *product) const
{
    for (const auto &[watched, prompt] : prompts_)
        if (watched == product)
            return prompt;
    return nullptr;
}

// Clears out first and adds afterwards. A product that stays live keeps its one prompt from pass
// to pass.
void ProductPromptMaster::pass()
{
    // The predicate also ends the prompt, which works because std::erase_if calls it exactly once
    // per entry.
    std::erase_if(prompts_, [](const auto &entry) {
        if (!gone(entry.first))
            return false;
        // Leaves the stack at once, while deleteLater() puts off the deletion until control is
        // back in the event loop.
        entry.second->remove_self();
        entry.second->deleteLater();
        return true;
    });
    for (HSProduct *product : watched()) {
        if (gone(product) || prompt_of(product))
            continue;
        StartupPrompt *prompt = make_prompt(product);
        // Recorded before start(), so prompt_of() already finds the prompt when its first check()
        // runs.
        prompts_.emplace_back(product, prompt);
        prompt->start();
    }
}

// --- the station's masters ---

namespace startup_prompts {

// Defined here, where the four master types are complete; the header only declares them, and
// unique_ptr needs the full type to delete one.
Masters::Masters() = default;
Masters::~Masters() = default;

// The caller has to keep the result: destroying it destroys the masters and their prompts.
std::unique_ptr<Masters> start_all()
{
    auto masters = std::make_unique<Masters>();
    masters->master_arm_prompts = std::make_unique<MasterArmPromptMaster>();
    masters->master_arm_prompts->start();
    masters->ma_detection_prompts = std::make_unique<MADetectionPromptMaster>();
    masters->ma_detection_prompts->start();
    masters->passive_prompts = std::make_unique<PassiveModePromptMaster>();
    masters->passive_prompts->start();
    masters->factory_prompts = std::make_unique<FactoryModePromptMaster>();
    masters->factory_prompts->start();
    return masters;
}

} // namespace startup_prompts
