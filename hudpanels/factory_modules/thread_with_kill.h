#pragma once
// A stoppable worker thread for the factory tools: it runs one procedure on a thread of its own.
// kill() cancels (from any thread, the procedure's own included) and never waits; the procedure
// checks before each step and in every wait through its Context, which wakes at once on a kill.
// A procedure ends quietly at the first check that finds it killed (Context::Killed unwinds it);
// any other exception ends it through the end callback with the failure's text. The destructor
// kills and joins, so a panel going away (or the station shutting down) never leaves a worker
// behind that could touch what it used.
//
// The worker never touches GUI objects: it hands screen changes and sends to the GUI thread.
#include "HC_Core/async_tools.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ThreadWithKill {
public:
    // Thrown by Context::check and the waits once killed; the worker ends without its remaining
    // steps or messages.
    struct Killed {};

    class Context {
    public:
        bool killed() const;
        // Throws Killed once killed.
        void check() const;
        // Sleeps, waking at once on a kill (then throws Killed).
        void sleep(std::chrono::duration<double> duration) const;
        // The same without throwing: false when killed before or during the sleep.
        bool sleep_unless_killed(std::chrono::duration<double> duration) const;

    private:
        friend class ThreadWithKill;
        struct Shared;
        explicit Context(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    using Procedure = std::function<void(const Context &)>;
    // How the run ended: killed, or the text of the exception that ended it (nothing when it
    // finished). Called on the worker thread; hand it on to the GUI thread.
    struct End {
        bool killed = false;
        std::optional<std::string> failure;
    };
    using EndFn = std::function<void(const End &)>;

    explicit ThreadWithKill(Procedure procedure, EndFn on_end = {});
    ~ThreadWithKill();
    ThreadWithKill(const ThreadWithKill &) = delete;
    ThreadWithKill &operator=(const ThreadWithKill &) = delete;

    void start();
    // Sets the cancel flag and wakes the worker's waits; does not wait for it.
    void kill();
    bool killed() const;
    // Started and not yet returned.
    bool is_alive() const;
    // Waits for the worker to return (shutdown; never on the GUI thread during a run).
    void join();
    // The cancellation token the flag lives in (cancelled by kill()).
    const hc::CancellationToken &token() const;

private:
    std::shared_ptr<Context::Shared> shared_;
    Procedure procedure_;
    EndFn on_end_;
    std::thread thread_;
};
