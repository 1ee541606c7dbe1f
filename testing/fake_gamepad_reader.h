#pragma once
// A gamepad reader without a pad: the test says which pads are connected, queues batches of raw
// events, and makes the next read fail as an unplug, an OS error or any other error.
#include "controllers/gamepad_reader.h"

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

class FakeGamepadReader : public GamepadReader {
public:
    struct State {
        std::vector<QString> pads;
        std::deque<std::vector<GamepadEvent>> batches;
        enum class Failure { None, Unplug, OsError, Other } next_failure = Failure::None;
        // The device node the held pad reports through (none: the gamepad polls).
        QString node;
        bool held = false;
        int scans = 0;
        int reads = 0;
    };

    explicit FakeGamepadReader(std::shared_ptr<State> state = std::make_shared<State>()) : state_(std::move(state)) {}

    std::vector<QString> enumerate() override
    {
        ++state_->scans;
        return state_->pads;
    }
    bool hold(int index) override
    {
        state_->held = index >= 0 && size_t(index) < state_->pads.size();
        return state_->held;
    }
    void release() override { state_->held = false; }
    std::vector<GamepadEvent> read() override
    {
        ++state_->reads;
        const auto failure = std::exchange(state_->next_failure, State::Failure::None);
        if (failure == State::Failure::Unplug) {
            state_->pads.clear();
            throw GamepadUnplugged("unplugged");
        }
        if (failure == State::Failure::OsError)
            throw GamepadOsError("No such device");
        if (failure == State::Failure::Other)
            throw std::runtime_error("boom");
        if (state_->batches.empty())
            return {};
        auto batch = std::move(state_->batches.front());
        state_->batches.pop_front();
        return batch;
    }

    QString wake_node() const override { return state_->held ? state_->node : QString(); }

    const std::shared_ptr<State> &state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

inline GamepadEvent key(const char *code, int state) { return {QString::fromLatin1(code), state, GamepadEvent::EV_KEY}; }
inline GamepadEvent abs_event(const char *code, int state) { return {QString::fromLatin1(code), state, GamepadEvent::EV_ABS}; }
