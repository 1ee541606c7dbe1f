/*
 * Runs a procedure on its own thread with a cancel flag, a mutex and a condition variable that the
 * owner, the worker and its Context share. A kill sets the flag and wakes any wait; the procedure
 * notices at its next check or sleep and unwinds by exception to the thread's outer function,
 * which reports the end.
 */
#include "hudpanels/factory_modules/thread_with_kill.h"

#include <atomic>
#include <exception>

struct ThreadWithKill::Context::Shared {
    hc::CancellationToken token;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> alive = false;
};

bool ThreadWithKill::Context::killed() const
{
    return shared_->token.cancelled();
}

void ThreadWithKill::Context::check() const
{
    if (killed())
        throw Killed{};
}

bool ThreadWithKill::Context::sleep_unless_killed(std::chrono::duration<double> duration) const
{
    std::unique_lock lock(shared_->mutex);
    // The predicate is also tested before waiting, so a kill that came earlier returns at once and
    // a spurious wake does not end the sleep early.
    return !shared_->wake.wait_for(lock, duration, [this] { return shared_->token.cancelled(); });
}

void ThreadWithKill::Context::sleep(std::chrono::duration<double> duration) const
{
    if (!sleep_unless_killed(duration))
        throw Killed{};
}

ThreadWithKill::ThreadWithKill(Procedure procedure, EndFn on_end)
    : shared_(std::make_shared<Context::Shared>()), procedure_(std::move(procedure)), on_end_(std::move(on_end))
{
}

ThreadWithKill::~ThreadWithKill()
{
    kill();
    join();
}

void ThreadWithKill::start()
{
    // Does nothing while an earlier run is unjoined, even a finished one, or once killed, as the
    // flag is not reset.
    if (thread_.joinable() || killed())
        return;
    shared_->alive = true;
    // The worker gets copies and not `this`, so it stays valid even when detached.
    thread_ = std::thread([shared = shared_, procedure = procedure_, on_end = on_end_] {
        const Context context(shared);
        End end;
        try {
            context.check();
            procedure(context);
        } catch (const Killed &) {
        } catch (const std::exception &e) {
            end.failure = e.what();
        } catch (...) {
            end.failure = "unknown failure";
        }
        end.killed = shared->token.cancelled();
        if (on_end) {
            try {
                on_end(end);
            } catch (...) {
            }
        }
        // Cleared after the end callback, so is_alive() is still true inside it.
        shared->alive = false;
    });
}

void ThreadWithKill::kill()
{
    {
        // Under the lock, so that a worker between its check and its wait cannot miss the wake.
        std::lock_guard lock(shared_->mutex);
        shared_->token.cancel();
    }
    shared_->wake.notify_all();
}

bool ThreadWithKill::killed() const
{
    return shared_->token.cancelled();
}

bool ThreadWithKill::is_alive() const
{
    return shared_->alive;
}

void ThreadWithKill::join()
{
    // A thread cannot join itself, so when called on the worker it is detached instead.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    else if (thread_.joinable())
        thread_.detach();
}

const hc::CancellationToken &ThreadWithKill::token() const
{
    return shared_->token;
}
