#pragma once
// Runs a QCoro task to its end on a nested event loop and keeps what it threw. QCoro::waitFor
// alone never returns when the task throws, so tests of failing tasks go through here.
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>

template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    // The text of what was thrown, if it was an E.
    template <typename E>
    std::optional<std::string> error_as() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return std::string(e.what());
        } catch (...) {
        }
        return std::nullopt;
    }
};

template <typename T>
QCoro::Task<TaskOutcome<T>> capture_outcome(QCoro::Task<T> task)
{
    TaskOutcome<T> outcome;
    try {
        T value = co_await task;
        outcome.value = std::move(value);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

template <typename T>
TaskOutcome<T> wait_outcome(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture_outcome(std::move(task)));
}

// The task's value; what it threw is thrown again here (so a test fails with it).
template <typename T>
T wait_value(QCoro::Task<T> task)
{
    auto outcome = wait_outcome(std::move(task));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

inline QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await task;
    co_return true;
}

inline void wait_value(QCoro::Task<> task) { wait_value(finished(std::move(task))); }
