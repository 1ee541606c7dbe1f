#pragma once
// Tasks the station starts on behalf of the operator. A task started through create_task that
// fails ends the whole program: its failure is logged with its cause chain, and the event loop is
// left with TASK_FAILURE_EXIT_CODE so that the shutdown steps after it still run (data loggers
// saved, files closed, connection server stopped). A task that ends by cancellation, or normally,
// changes nothing.
//
// A QCoro task runs at once, up to its first co_await, when it is called; callers that need it to
// start later defer the call with QTimer::singleShot(0, ...).
#include <QCoro/QCoroTask>

#include <exception>
#include <string>

namespace hc_asyncio {

inline constexpr int TASK_FAILURE_EXIT_CODE = 1;

// Thrown by a task that gives up because it was cancelled; create_task lets it pass silently.
// Tasks that watch a cancellation token may also simply return.
class CancelledError : public std::exception {
public:
    const char *what() const noexcept override { return "task cancelled"; }
};

namespace detail {
std::string next_task_name();
// Logs the failure and makes the program leave its event loop with TASK_FAILURE_EXIT_CODE (or
// exit at once when there is no application object).
void task_failed(const std::string &name, std::exception_ptr error);
} // namespace detail

// Watches `task` under the completion rule above. The returned task finishes when `task` does and
// never throws; it may be dropped, the watched task goes on regardless. `name` appears in the
// failure report (default "Task-<n>").
template <typename T>
QCoro::Task<> create_task(QCoro::Task<T> task, std::string name = {})
{
    if (name.empty())
        name = detail::next_task_name();
    try {
        co_await task;
    } catch (const CancelledError &) {
    } catch (...) {
        detail::task_failed(name, std::current_exception());
    }
}

// The code the program ends with after its loop returned `loop_status`: once a task has failed
// it is TASK_FAILURE_EXIT_CODE whatever ended the loop, so a normal quit racing the failure can
// never report success.
int exit_status(int loop_status);

// The failure as text: "<type>: <message>", then one "  caused by <type>: <message>" line per
// nested cause.
std::string describe_exception(std::exception_ptr error);

} // namespace hc_asyncio
