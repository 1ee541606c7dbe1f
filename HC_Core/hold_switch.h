#pragma once
// A switch that several owners hold off at once: it is held while any hold remains, and a hold is
// released only by whoever took it (the Hold object is the only way to release it). So one
// owner ending early (an update, a factory tool) can never undo a hold another owner still needs
// (the emergency stop).
//
// A Hold may outlive its switch: releasing it then does nothing. Everything runs on one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HoldSwitch {
    struct State;

public:
    // One owner's hold. Move-only; released by release() or when destroyed.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold();

        // Gives the hold back; the switch lets go once no other hold remains.
        void release();
        // True until released (and while the switch lives).
        bool holding() const;

    private:
        friend class HoldSwitch;
        Hold(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        uint64_t id_ = 0;
    };

    // on_change(held) runs whenever the switch goes from free to held or back.
    explicit HoldSwitch(std::function<void(bool held)> on_change = {});
    ~HoldSwitch();
    HoldSwitch(const HoldSwitch &) = delete;
    HoldSwitch &operator=(const HoldSwitch &) = delete;

    // A new hold by `holder` (a name for the log and the screen, e.g. "emergency stop").
    [[nodiscard]] Hold take(std::string holder);
    bool held() const;
    // The names of the holds that remain, oldest first.
    std::vector<std::string> holders() const;

private:
    std::shared_ptr<State> state_;
};
