/*
 * Copies what is printed to one stream and what the loggers record into a single bounded list, and
 * hands completed lines and records to callbacks. Printed text comes in through a replacement
 * stream buffer and ends in write(); log records come in through a sink and end in emit_record().
 * Both store under mutex_, release it and only then call dispatch(), because that mutex is not
 * recursive and a callback may print, log or change the callbacks itself.
 */
#include "hc_logging.h"

#include <spdlog/sinks/base_sink.h>

#include <iostream>
#include <streambuf>

namespace hc_logging {
namespace {

std::mutex g_install_mutex;
STDOUTLogger *g_instance = nullptr;
// Set while this thread runs the callbacks, so that what a callback prints or logs is stored but
// does not call the callbacks again.
thread_local bool t_dispatching = false;

constexpr std::string_view STDOUT_KIND = "STDOUT";
constexpr std::string_view DROPPED_PREFIX = "stderr";

} // namespace

// Replaces the wrapped stream's buffer: every character goes straight to write().
class STDOUTLogger::CaptureBuffer final : public std::streambuf {
public:
    explicit CaptureBuffer(STDOUTLogger &owner) : owner_(owner) {}

protected:
    // No put area is set up, so a single character, such as the line break of std::endl, lands
    // here. An eof argument carries no character and only reports success.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            owner_.write(std::string_view(&ch, 1));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        owner_.write(std::string_view(s, static_cast<std::size_t>(n)));
        return n;
    }
    int sync() override
    {
        owner_.flush();
        return 0;
    }

private:
    STDOUTLogger &owner_;
};

// Receives every record that passes a logger's threshold.
class STDOUTLogger::RecordSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit RecordSink(STDOUTLogger &owner) : owner_(owner) {}

protected:
    // base_sink holds its mutex around this call, so with a real mutex instead of the null one a
    // callback that logs would re-enter on the same thread and block. emit_record() does its own
    // locking.
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        owner_.emit_record(msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    STDOUTLogger &owner_;
};

STDOUTLogger *STDOUTLogger::instance()
{
    std::lock_guard lock(g_install_mutex);
    return g_instance;
}

STDOUTLogger &STDOUTLogger::install()
{
    return install(std::cout);
}

STDOUTLogger &STDOUTLogger::install(std::ostream &stream)
{
    std::lock_guard lock(g_install_mutex);
    if (g_instance == nullptr) {
        // Never deleted unless uninstalled: the stream may be flushed through it at exit.
        g_instance = new STDOUTLogger(stream);
    }
    return *g_instance;
}

void STDOUTLogger::uninstall()
{
    std::lock_guard lock(g_install_mutex);
    delete g_instance;
    g_instance = nullptr;
}

STDOUTLogger::STDOUTLogger(std::ostream &stream)
    : stream_(stream), passthrough_(stream.rdbuf()), buffer_(std::make_unique<CaptureBuffer>(*this)),
      sink_(std::make_shared<RecordSink>(*this))
{
    stream_.flush();
    stream_.rdbuf(buffer_.get());
    HC_Core::hc_logging::record_taps().add_sink(sink_);
}

STDOUTLogger::~STDOUTLogger()
{
    HC_Core::hc_logging::record_taps().remove_sink(sink_);
    // buffer_ is destroyed after this body, so the stream must have its old buffer back by then or
    // it would point at freed memory.
    stream_.rdbuf(passthrough_);
}

void STDOUTLogger::write(std::string_view text)
{
    std::vector<StdoutEntry> completed;
    {
        // Held across both the pass-through and the append, so text from several threads enters
        // the list in the order it reached the stream.
        std::lock_guard lock(mutex_);
        if (passthrough_ != nullptr) {
            passthrough_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
            passthrough_->pubsync();
        }
        std::size_t start = 0;
        while (true) {
            // "a\nb\nc" completes a and b and leaves c open. After a final line break start equals
            // text.size(), where substr() still gives a valid, empty piece.
            const std::size_t brk = text.find('\n', start);
            const std::string_view piece = text.substr(start, brk == std::string_view::npos ? text.npos : brk - start);
            // back() is valid because the list starts with one entry and trim() removes only the
            // excess over max_len. If a record came last, the text joins it and keeps its kind.
            stdout_log_.back().text.append(piece);
            if (brk == std::string_view::npos)
                break;
            completed.push_back(stdout_log_.back());
            stdout_log_.push_back({std::string(STDOUT_KIND), ""});
            start = brk + 1;
        }
        trim();
    }
    dispatch(completed);
}

void STDOUTLogger::emit_record(spdlog::level::level_enum level, std::string_view logger_name, std::string_view message)
{
    if (message.starts_with(DROPPED_PREFIX))
        return;
    const std::string kind(HC_Core::hc_logging::level_name(level));
    StdoutEntry entry{kind, kind + ": " + std::string(logger_name) + ":  " + std::string(message)};
    {
        std::lock_guard lock(mutex_);
        stdout_log_.push_back(entry);
        trim();
    }
    dispatch({entry});
}

void STDOUTLogger::flush()
{
    std::lock_guard lock(mutex_);
    if (passthrough_ != nullptr)
        passthrough_->pubsync();
}

std::vector<StdoutEntry> STDOUTLogger::stdout_log() const
{
    std::lock_guard lock(mutex_);
    return {stdout_log_.begin(), stdout_log_.end()};
}

hc::CallbackToken STDOUTLogger::add_stdout_callback(Callback callback)
{
    std::lock_guard lock(mutex_);
    // The first token is 1. The map is sorted by token, so callbacks run in the order they were
    // added.
    const hc::CallbackToken token = ++last_token_;
    stdout_callbacks_.emplace(token, std::make_shared<Callback>(std::move(callback)));
    return token;
}

void STDOUTLogger::remove_std_callback(hc::CallbackToken token)
{
    std::lock_guard lock(mutex_);
    stdout_callbacks_.erase(token);
}

void STDOUTLogger::trim()
{
    while (stdout_log_.size() > max_len)
        stdout_log_.pop_front();
}

void STDOUTLogger::dispatch(const std::vector<StdoutEntry> &entries)
{
    if (entries.empty() || t_dispatching)
        return;
    t_dispatching = true;
    for (const auto &entry : entries) {
        // Taken anew for each entry, so a callback added during one entry first sees the next. The
        // shared pointers keep a callback alive while it runs, even if it removes itself.
        std::vector<std::pair<hc::CallbackToken, std::shared_ptr<Callback>>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot.assign(stdout_callbacks_.begin(), stdout_callbacks_.end());
        }
        for (const auto &[token, callback] : snapshot) {
            {
                // A callback removed by an earlier one in this round is not called.
                std::lock_guard lock(mutex_);
                if (!stdout_callbacks_.contains(token))
                    continue;
            }
            try {
                (*callback)(entry);
            } catch (const std::exception &e) {
                // A broken console view must not break printing or logging.
                getLogger("hc_logging")->error("STDOUTLogger callback failed: {}", e.what());
            } catch (...) {
                // This record comes back through emit_record() while t_dispatching is still set,
                // so it is stored without calling the failing callback again.
                getLogger("hc_logging")->error("STDOUTLogger callback failed");
            }
        }
    }
    t_dispatching = false;
}

} // namespace hc_logging
