/*
 * Turns a failed task into a logged report and a failing end of the program. task_failed() writes
 * the text from describe_exception(), sets a process-wide flag and asks the event loop to leave;
 * exit_status() later reads that flag, so the caller has to pass the result of exec() through it.
 */
#include "hc_asyncio.h"

#include "hc_logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace hc_asyncio {
namespace {

std::string demangle(const char *name)
{
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates the buffer with malloc, so it is copied into a string and released
    // with free().
    char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && plain != nullptr) {
        std::string result(plain);
        std::free(plain);
        return result;
    }
#endif
    return name;
}

// std::throw_with_nested wraps the thrown type; show the type the code threw.
std::string thrown_type_name(const std::exception &e)
{
    // typeid on a reference to a polymorphic type gives the dynamic type, so the thrown class is
    // named and not std::exception.
    std::string name = demangle(typeid(e).name());
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    if (name.starts_with(wrapper) && name.ends_with('>'))
        name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    return name;
}

std::string current_exception_type()
{
#if defined(__GNUG__)
    // Gives a type only while an exception is being handled, so it has to be called from inside a
    // catch block.
    if (const std::type_info *type = abi::__cxa_current_exception_type())
        return demangle(type->name());
#endif
    return "unknown exception";
}

void describe_into(std::exception_ptr error, std::string &out, int depth)
{
    if (depth > 0)
        out += "\n  caused by ";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        out += thrown_type_name(e) + ": " + e.what();
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            // Each nested cause goes one level deeper; the limit stops the recursion after depth
            // 32, so a report holds at most 33 entries.
            if (depth < 32)
                describe_into(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        out += current_exception_type();
    }
}

} // namespace

std::string describe_exception(std::exception_ptr error)
{
    std::string text;
    describe_into(error, text, 0);
    return text;
}

namespace {
std::atomic<bool> g_task_failed{false};
}

int exit_status(int loop_status)
{
    return g_task_failed.load() ? TASK_FAILURE_EXIT_CODE : loop_status;
}

namespace detail {

std::string next_task_name()
{
    static std::atomic<unsigned> counter{0};
    return "Task-" + std::to_string(++counter);
}

void task_failed(const std::string &name, std::exception_ptr error)
{
    const auto logger = getLogger("hc_asyncio");
    logger->critical("{} failed, the program ends:\n  {}", name, describe_exception(error));
    // Flushed before anything can end the process, and the flag is set before the exit is queued,
    // so exit_status() sees it however the loop ends.
    logger->flush();
    g_task_failed = true;
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        std::exit(TASK_FAILURE_EXIT_CODE);
    }
    // Queued, so it also takes effect when the failure happens before the loop runs; exit() leaves
    // every running loop, nested ones included, and the code after exec() does the shutdown.
    QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(TASK_FAILURE_EXIT_CODE); }, Qt::QueuedConnection);
}

} // namespace detail
} // namespace hc_asyncio
