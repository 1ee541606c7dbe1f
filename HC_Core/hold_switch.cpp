/*
 * Keeps the open holds in a shared State and calls on_change when that list stops being empty or
 * becomes empty again. The switch owns the State; a Hold has only a weak pointer and an id, with
 * which it removes its own entry, or does nothing once the switch is gone.
 */
#include "HC_Core/hold_switch.h"

#include <algorithm>
#include <utility>

struct HoldSwitch::State {
    std::function<void(bool)> on_change;
    std::vector<std::pair<uint64_t, std::string>> holds;
    // Ids start at 1 because 0 marks a Hold that holds nothing.
    uint64_t next_id = 1;

    void drop(uint64_t id)
    {
        const auto it = std::find_if(holds.begin(), holds.end(), [id](const auto &h) { return h.first == id; });
        if (it == holds.end())
            return;
        // Erased before the listener runs, so a listener that takes a new hold starts from an
        // up-to-date list.
        holds.erase(it);
        if (holds.empty() && on_change)
            on_change(false);
    }
};

HoldSwitch::HoldSwitch(std::function<void(bool)> on_change) : state_(std::make_shared<State>())
{
    state_->on_change = std::move(on_change);
}

HoldSwitch::~HoldSwitch() = default;

HoldSwitch::Hold HoldSwitch::take(std::string holder)
{
    const uint64_t id = state_->next_id++;
    // Read before the entry is added; afterwards the switch would look held even for the first
    // hold.
    const bool was_held = held();
    state_->holds.emplace_back(id, std::move(holder));
    // The hold exists before anyone hears of it, so a listener that asks sees it held.
    Hold hold(state_, id);
    if (!was_held && state_->on_change)
        state_->on_change(true);
    return hold;
}

bool HoldSwitch::held() const { return !state_->holds.empty(); }

std::vector<std::string> HoldSwitch::holders() const
{
    std::vector<std::string> out;
    for (const auto &[id, name] : state_->holds)
        out.push_back(name);
    return out;
}

HoldSwitch::Hold::Hold(Hold &&other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

HoldSwitch::Hold &HoldSwitch::Hold::operator=(Hold &&other) noexcept
{
    // Self-assignment must not release the hold. When the right side is a fresh take() on the same
    // switch, the new hold exists before the old one goes, so the switch stays held.
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

HoldSwitch::Hold::~Hold() { release(); }

void HoldSwitch::Hold::release()
{
    // Cleared first, so a repeated or nested call ends at the check below.
    const uint64_t id = std::exchange(id_, 0);
    if (id == 0)
        return;
    // Keeps the state alive while its listener runs, even if the listener drops the switch.
    if (const std::shared_ptr<State> state = std::exchange(state_, {}).lock())
        state->drop(id);
}

bool HoldSwitch::Hold::holding() const
{
    if (id_ == 0)
        return false;
    const std::shared_ptr<State> state = state_.lock();
    return state && std::any_of(state->holds.begin(), state->holds.end(), [this](const auto &h) { return h.first == id_; });
}
