#pragma once
// What the two bootloader panels share around their actions: the busy flag that lets one action
// run at a time (released on every way out by its guard, even when the panel went first), and
// starting an action's task without waiting for it (each action catches its own failures; what is
// left is logged, never thrown into the event loop).
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace bootloader_panels {

inline constexpr char BUSY_TEXT[] = "Another bootloader process is running, please wait and try again.";

class BusyFlag {
    struct State {
        bool busy = false;
        std::function<void()> changed;
    };

public:
    // Gives the flag back when it goes (a no-op once the flag's owner is gone).
    class Guard {
    public:
        Guard(Guard &&other) noexcept : state_(std::move(other.state_)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        void release()
        {
            const auto s = std::exchange(state_, {}).lock();
            if (s && s->busy) {
                s->busy = false;
                if (s->changed)
                    s->changed();
            }
        }

    private:
        friend class BusyFlag;
        explicit Guard(std::weak_ptr<State> state) : state_(std::move(state)) {}
        std::weak_ptr<State> state_;
    };

    // `changed` runs whenever the flag turns on or off.
    explicit BusyFlag(std::function<void()> changed) : state_(std::make_shared<State>()) { state_->changed = std::move(changed); }

    bool busy() const { return state_->busy; }
    // The flag, or nothing while another action holds it.
    std::optional<Guard> take()
    {
        if (state_->busy)
            return std::nullopt;
        state_->busy = true;
        if (state_->changed)
            state_->changed();
        return Guard(state_);
    }

private:
    std::shared_ptr<State> state_;
};

// Logs what an action's task let through.
void log_action_failure(const char *panel, const std::string &what);

template <typename T>
QCoro::Task<> detached(QCoro::Task<T> task, const char *panel)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        log_action_failure(panel, e.what());
    } catch (...) {
        log_action_failure(panel, "not a standard error");
    }
}

} // namespace bootloader_panels
