#pragma once
// One data-log file and the thread that writes it. The GUI thread appends text (cheap: a copy
// under a lock); the writer thread creates the file, then every interval writes what has
// gathered, flushes it and syncs it to the disk. Nothing appended before close() is dropped:
// the writer writes it all before it closes the file.
//
// The file is created new: an existing file is never replaced. When the wanted name is taken,
// "_1", "_2", ... go before the extension.
//
// A failure (the file cannot be created, a write or sync fails, or more than `max_unwritten`
// bytes wait for the disk) ends the writer: what it held is dropped, later appends are refused,
// and the failure handler is called once, on the writer's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class DataLogFile {
public:
    enum class FailureKind { Create, Write, Overflow };
    struct Failure {
        FailureKind kind;
        std::string message;
        // The system's error number (ENOSPC, EACCES, ENOENT ...); 0 when none applies.
        int error = 0;
    };
    using FailureHandler = std::function<void(const Failure &)>;

    // Tries this many suffixes before giving up on a taken name.
    static constexpr int MAX_NAME_SUFFIX = 999;

    DataLogFile(std::filesystem::path wanted, std::string header, std::chrono::milliseconds interval,
                std::size_t max_unwritten, FailureHandler on_failure);
    // finish()
    ~DataLogFile();
    DataLogFile(const DataLogFile &) = delete;
    DataLogFile &operator=(const DataLogFile &) = delete;

    // False when the text is refused: the writer has failed, was closed, or the text would take
    // the unwritten bytes over the limit (which fails the writer).
    bool append(std::string_view text);
    // Writes at once instead of at the next interval.
    void write_soon();
    // Writes the rest and closes the file; returns at once.
    void close();
    // close() and wait until the file is closed.
    void finish();
    // The writer has ended (closed or failed).
    bool ended() const { return ended_.load(); }

    // The path the file was created at, once it exists.
    std::optional<std::filesystem::path> path() const;
    std::optional<Failure> failure() const;
    std::uint64_t bytes_written() const { return bytes_written_.load(); }
    // Appended but not yet written.
    std::size_t unwritten() const;

    // Creates `wanted`, or the first free "<stem>_<n><ext>"; the open file, or the error text and
    // (when given) the error number.
    static std::FILE *create_new(const std::filesystem::path &wanted, std::filesystem::path *created, std::string *error,
                                 int *error_number = nullptr);

private:
    void run();
    void fail(FailureKind kind, std::string message, int error = 0);
    bool write_all(std::FILE *f, const std::string &text);

    const std::filesystem::path wanted_;
    const std::chrono::milliseconds interval_;
    const std::size_t max_unwritten_;
    const FailureHandler on_failure_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    std::size_t in_flight_ = 0; // taken by the writer, not yet on the disk
    bool write_requested_ = false;
    bool close_requested_ = false;
    bool failed_ = false;
    bool overflowed_ = false;
    std::optional<Failure> failure_;
    std::optional<std::filesystem::path> path_;
    std::atomic<bool> ended_{false};
    std::atomic<std::uint64_t> bytes_written_{0};
    std::thread thread_;
};
