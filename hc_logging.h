#pragma once
// Logging of the GUI process: the station's named console loggers (shared with the core package,
// see HC_Core/hc_logging.h) and STDOUTLogger, the in-memory copy of everything printed and logged
// that the factory debug console shows.
#include "HC_Core/async_tools.h"
#include "HC_Core/hc_logging.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hc_logging {

using HC_Core::hc_logging::getLogger;
using HC_Core::hc_logging::set_level;

// One line of the in-memory log. `kind` is "STDOUT" for printed text or the level name of a log
// record ("INFO", "WARNING", ...).
struct StdoutEntry {
    std::string kind;
    std::string text;
    bool operator==(const StdoutEntry &) const = default;
};

class STDOUTLogger {
public:
    static constexpr std::size_t max_len = 1000;
    using Callback = std::function<void(const StdoutEntry &)>;

    // The one object, nullptr until install().
    static STDOUTLogger *instance();
    // Makes the one object around `stream` (standard output by default): from then on everything
    // written to the stream is passed on to it unchanged and copied into the list, and so is every
    // record of every logger, including loggers made later. A later call changes nothing and
    // returns the existing object.
    static STDOUTLogger &install(std::ostream &stream);
    static STDOUTLogger &install();
    // Gives the stream its own buffer back and stops copying.
    static void uninstall();

    // The printed-text path: passes `text` on to the wrapped stream and flushes it, appends it to
    // the open line and opens a new line at every line break. Every completed line goes to the
    // callbacks once.
    void write(std::string_view text);
    // The log-record path (emit is a Qt keyword). A message starting with "stderr" is dropped; any other becomes an
    // entry "<LEVEL>: <logger>:  <message>" and goes to the callbacks.
    void emit_record(spdlog::level::level_enum level, std::string_view logger_name, std::string_view message);
    void flush();

    // The newest max_len entries, oldest first; the last one is the open line.
    std::vector<StdoutEntry> stdout_log() const;

    // Callbacks run on the thread that printed or logged, right after the entry is stored; GUI
    // users hand the entry to the GUI thread. Text a callback prints or logs is stored but not
    // handed to the callbacks again.
    hc::CallbackToken add_stdout_callback(Callback callback);
    // Removing a token that was never added does nothing.
    void remove_std_callback(hc::CallbackToken token);

    STDOUTLogger(const STDOUTLogger &) = delete;
    STDOUTLogger &operator=(const STDOUTLogger &) = delete;

private:
    class CaptureBuffer;
    class RecordSink;

    explicit STDOUTLogger(std::ostream &stream);
    ~STDOUTLogger();

    void trim();
    void dispatch(const std::vector<StdoutEntry> &entries);

    std::ostream &stream_;
    std::streambuf *passthrough_;
    std::unique_ptr<CaptureBuffer> buffer_;
    std::shared_ptr<RecordSink> sink_;

    mutable std::mutex mutex_;
    std::deque<StdoutEntry> stdout_log_{{"STDOUT", ""}};
    std::map<hc::CallbackToken, std::shared_ptr<Callback>> stdout_callbacks_;
    hc::CallbackToken last_token_ = 0;
};

} // namespace hc_logging
