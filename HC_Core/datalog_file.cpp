/*
 * Writes a log to a new file on a thread of its own, so that callers never wait for the disk.
 * append() only adds to a buffer in memory; run() takes the whole buffer at each interval or on
 * request, writes it and syncs it. The mutex guards the buffer and the request flags but is not
 * held during disk work. The first failure ends the writer and reaches the handler on the writer's
 * thread; after close() the remaining text is still written.
 */
#include "HC_Core/datalog_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

// The x in the mode makes opening fail with EEXIST if the file exists, so an older log is never
// overwritten.
std::FILE *open_new(const std::filesystem::path &path)
{
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

int sync_to_disk(std::FILE *f)
{
#ifdef _WIN32
    return ::_commit(::_fileno(f));
#else
    return ::fsync(::fileno(f));
#endif
}

} // namespace

DataLogFile::DataLogFile(std::filesystem::path wanted, std::string header, std::chrono::milliseconds interval,
                         std::size_t max_unwritten, FailureHandler on_failure)
    : wanted_(std::move(wanted)), interval_(interval), max_unwritten_(max_unwritten), on_failure_(std::move(on_failure)),
      pending_(std::move(header))
{
    // Started in the body, when all members are initialised. The header already waits in pending_
    // and so becomes the first bytes of the file.
    thread_ = std::thread([this] { run(); });
}

DataLogFile::~DataLogFile() { finish(); }

bool DataLogFile::append(std::string_view text)
{
    std::lock_guard lock(mutex_);
    if (failed_ || close_requested_ || overflowed_)
        return false;
    // Text being written still counts. With a limit of 100, 60 pending and 30 in flight, 10 more
    // bytes fit but 20 are refused, and that refusal ends the log.
    if (pending_.size() + in_flight_ + text.size() > max_unwritten_) {
        // The writer reports it, so the handler always runs on its thread.
        overflowed_ = true;
        wake_.notify_one();
        return false;
    }
    // The writer is not woken: the text waits for the next interval, write_soon() or close().
    pending_.append(text);
    return true;
}

void DataLogFile::write_soon()
{
    std::lock_guard lock(mutex_);
    write_requested_ = true;
    wake_.notify_one();
}

void DataLogFile::close()
{
    std::lock_guard lock(mutex_);
    close_requested_ = true;
    wake_.notify_one();
}

void DataLogFile::finish()
{
    close();
    // The failure handler runs on the writer's thread, and a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

std::optional<std::filesystem::path> DataLogFile::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

std::optional<DataLogFile::Failure> DataLogFile::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::size_t DataLogFile::unwritten() const
{
    std::lock_guard lock(mutex_);
    return pending_.size() + in_flight_;
}

std::FILE *DataLogFile::create_new(const std::filesystem::path &wanted, std::filesystem::path *created, std::string *error,
                                   int *error_number)
{
    const std::filesystem::path folder = wanted.parent_path();
    const std::string stem = wanted.stem().string();
    const std::string extension = wanted.extension().string();
    for (int n = 0; n <= MAX_NAME_SUFFIX; ++n) {
        // For log.csv the names tried are log.csv, log_1.csv, log_2.csv and so on.
        const std::filesystem::path candidate =
            n == 0 ? wanted : folder / (stem + "_" + std::to_string(n) + extension);
        errno = 0;
        if (std::FILE *f = open_new(candidate)) {
            // Whole chunks go straight to the system: no second copy in a stdio buffer.
            std::setvbuf(f, nullptr, _IONBF, 0);
            *created = candidate;
            return f;
        }
        // Only a taken name is worth another try; a missing folder or a lack of rights would fail
        // for each name.
        if (errno != EEXIST) {
            // Saved first, because building the message may change errno.
            const int code = errno;
            *error = "Cannot create " + candidate.string() + ": " + error_text(code);
            if (error_number)
                *error_number = code;
            return nullptr;
        }
    }
    *error = "Cannot create " + wanted.string() + ": every name up to suffix _" + std::to_string(MAX_NAME_SUFFIX) +
             " is taken";
    return nullptr;
}

bool DataLogFile::write_all(std::FILE *f, const std::string &text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0)
        return false;
    return sync_to_disk(f) == 0;
}

void DataLogFile::fail(FailureKind kind, std::string message, int error)
{
    Failure failure{kind, std::move(message), error};
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
        failure_ = failure;
        // Swapping with an empty string gives the memory back, which clear() would not promise.
        std::string().swap(pending_);
        in_flight_ = 0;
    }
    ended_ = true;
    // Called without the lock, so the handler can use path(), failure() or unwritten() without a
    // deadlock.
    if (on_failure_)
        on_failure_(failure);
}

void DataLogFile::run()
{
    std::filesystem::path created;
    std::string error;
    int error_number = 0;
    std::FILE *f = create_new(wanted_, &created, &error, &error_number);
    if (!f) {
        fail(FailureKind::Create, error, error_number);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        path_ = created;
    }
    // Two buffers that trade places, so their memory is reused from one write to the next.
    std::string chunk;
    for (;;) {
        bool closing = false;
        {
            std::unique_lock lock(mutex_);
            // The flags are checked before waiting, so a request made during a write is not
            // missed.
            wake_.wait_for(lock, interval_, [this] { return write_requested_ || close_requested_ || overflowed_; });
            if (overflowed_) {
                const std::size_t waiting = pending_.size() + in_flight_;
                // fail() takes the same mutex, so it must be free by then.
                lock.unlock();
                std::fclose(f);
                fail(FailureKind::Overflow, "The disk does not keep up with the data log: " + std::to_string(waiting) +
                                                " bytes wait to be written to " + created.string());
                return;
            }
            // Only the swap happens under the lock, so append() can fill the other buffer during
            // the write.
            chunk.swap(pending_);
            in_flight_ = chunk.size();
            write_requested_ = false;
            // Read under the same lock as the swap: append() refuses text once close is requested,
            // so this chunk is the last and nothing is left behind.
            closing = close_requested_;
        }
        if (!chunk.empty()) {
            if (!write_all(f, chunk)) {
                // Saved before fclose(), which may set errno itself.
                const int code = errno;
                std::fclose(f);
                fail(FailureKind::Write, "Cannot write to " + created.string() + ": " + error_text(code), code);
                return;
            }
            bytes_written_ += chunk.size();
            chunk.clear();
        }
        {
            std::lock_guard lock(mutex_);
            in_flight_ = 0;
        }
        if (closing) {
            if (std::fclose(f) != 0) {
                const int code = errno;
                fail(FailureKind::Write, "Cannot close " + created.string() + ": " + error_text(code), code);
                return;
            }
            ended_ = true;
            return;
        }
    }
}
