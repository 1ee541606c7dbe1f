#pragma once
// Collects what one named logger writes while it lives, so a test can check the message an
// operator would see.
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger)
        : logger_(std::move(logger)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256))
    {
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture()
    {
        auto &sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };
    std::vector<Line> lines() const
    {
        std::vector<Line> out;
        for (const auto &m : sink_->last_raw())
            out.push_back({m.level, std::string(m.payload.data(), m.payload.size())});
        return out;
    }
    // The messages at this level, in order.
    std::vector<std::string> at(spdlog::level::level_enum level) const
    {
        std::vector<std::string> out;
        for (const auto &l : lines())
            if (l.level == level)
                out.push_back(l.text);
        return out;
    }
    std::vector<std::string> warnings() const { return at(spdlog::level::warn); }
    // Whether any message, at any level, has this text in it.
    bool contains(const std::string &text) const
    {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const Line &l) { return l.text.find(text) != std::string::npos; });
    }
    bool empty() const { return sink_->last_raw().empty(); }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};
