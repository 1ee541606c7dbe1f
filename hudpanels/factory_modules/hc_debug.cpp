/*
 * Feeds two bounded line windows, one from the captured log and one from console commands. Log
 * entries go from the printing thread into a locked inbox; a queued call then starts a single-shot
 * timer, whose flush moves them into the log window on the GUI thread. Showing the panel reloads
 * the log and subscribes to it, while hiding unsubscribes and empties the inbox. Commands wait in
 * a queue and run one at a time, each result starting the next, and hiding the panel does not stop
 * them.
 */
#include "hudpanels/factory_modules/hc_debug.h"

#include "hc_logging.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "zvstyle_v3/zvstyle.h"

#include <QColor>
#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <vector>

using hc_logging::StdoutEntry;
using hc_logging::STDOUTLogger;

// ---- LineWindow ----

QString LineWindow::Line::markup() const
{
    const QString escaped = zvstyle_v3::escape_markup(plain);
    // The two-argument form of arg fills both places in one pass, so a "%1" or "%2" inside the
    // text is left as it is.
    return colour.isEmpty() ? escaped : QStringLiteral("[color=#%1]%2[/color]").arg(colour, escaped);
}

void LineWindow::append(Line line)
{
    std::vector<Line> one;
    one.push_back(std::move(line));
    append(std::move(one));
}

void LineWindow::append(std::vector<Line> lines)
{
    // An empty batch must stop here, because beginInsertRows needs a last row that is not before
    // the first.
    if (lines.empty())
        return;
    // Only the newest `capacity` of a batch can stay.
    const size_t skip = lines.size() > size_t(capacity_) ? lines.size() - size_t(capacity_) : 0;
    // With a capacity of 500, 480 lines held and 30 arriving, overflow is 10: rows 0 to 9 go and
    // the new ones become 470 to 499. A batch of 600 skips its first 100 and pushes out every line
    // held.
    const int adding = int(lines.size() - skip);
    const int overflow = int(lines_.size()) + adding - capacity_;
    if (overflow > 0) {
        beginRemoveRows({}, 0, overflow - 1);
        lines_.erase(lines_.begin(), lines_.begin() + overflow);
        endRemoveRows();
    }
    // The removal is finished first, so these row numbers count from the shortened list. Views
    // rely on each begin/end pair matching the change made between them.
    beginInsertRows({}, int(lines_.size()), int(lines_.size()) + adding - 1);
    for (size_t i = skip; i < lines.size(); ++i)
        lines_.push_back(std::move(lines[i]));
    endInsertRows();
    dirty_ = true;
}

void LineWindow::clear()
{
    beginResetModel();
    lines_.clear();
    endResetModel();
    dirty_ = true;
}

QVariant LineWindow::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(lines_.size()))
        return {};
    const Line &line = lines_[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return line.plain;
    if (role == ColourRole)
        return line.colour.isEmpty() ? QColor(zvstyle_v3::colors::FONT_COLOR_LABEL) : QColor(u'#' + line.colour);
    return {};
}

QHash<int, QByteArray> LineWindow::roleNames() const
{
    return {{Qt::DisplayRole, "display"}, {ColourRole, "colour"}};
}

// Appending only marks the text dirty, and it is rebuilt here when next read. The reference points
// at the cache, so its content changes with a later rebuild.
const QString &LineWindow::text() const
{
    if (dirty_) {
        qsizetype length = 0;
        // 24 is the markup around a coloured line: 8 for the opening tag up to "#", 6 for the
        // colour, 1 for "]", 8 for the closing tag and 1 for the line break. Escaping can add
        // more, which costs only a reallocation.
        for (const Line &l : lines_)
            length += l.plain.size() + 24;
        text_.clear();
        text_.reserve(length);
        for (const Line &l : lines_) {
            text_ += l.markup();
            text_ += u'\n';
        }
        dirty_ = false;
    }
    return text_;
}

// ---- HCDebug ----

// Filled by the log's callbacks on any thread, emptied on the GUI thread. `receiver` is cleared
// under the lock before the panel goes, so no callback posts to a panel being destroyed.
struct HCDebug::Inbox {
    std::mutex mutex;
    std::vector<StdoutEntry> entries;
    QObject *receiver = nullptr;
    // True from the moment a callback queues a wake-up until the inbox is flushed or the panel
    // hidden, so a burst of entries queues just one.
    bool posted = false;
};

HCDebug::HCDebug(QObject *parent) : FactoryDockedPanel(parent), inbox_(std::make_shared<Inbox>())
{
    inbox_->receiver = this;
    flush_timer_.setSingleShot(true);
    connect(&flush_timer_, &QTimer::timeout, this, &HCDebug::flush_inbox);
}

HCDebug::~HCDebug()
{
    if (log_token_ != 0)
        if (auto *logger = STDOUTLogger::instance())
            logger->remove_std_callback(log_token_);
    std::lock_guard lock(inbox_->mutex);
    inbox_->receiver = nullptr;
}

QString HCDebug::colour_of(const std::string &kind)
{
    if (kind == "ERROR")
        return QStringLiteral("ea3410");
    if (kind == "WARNING")
        return QStringLiteral("da9110");
    if (kind == "INFO")
        return QStringLiteral("17a722");
    if (kind == "DEBUG")
        return QStringLiteral("a1a1a1");
    return QStringLiteral("ffffff");
}

LineWindow::Line HCDebug::log_entry_line(const StdoutEntry &entry)
{
    return {QString::fromStdString(entry.text), colour_of(entry.kind)};
}

QString HCDebug::log_line(const StdoutEntry &entry) { return log_entry_line(entry).markup(); }

void HCDebug::on_shown()
{
    // The whole log is read again below, so lines kept from an earlier showing would appear twice.
    log_view_.clear();
    if (auto *logger = STDOUTLogger::instance()) {
        auto entries = logger->stdout_log();
        // The last entry is the open line: it is shown once it is complete. Empty lines carry
        // nothing to read.
        if (!entries.empty())
            entries.pop_back();
        // This has to follow the pop_back: if empty entries went first and the open line was
        // empty, a complete line would be popped instead.
        std::erase_if(entries, [](const StdoutEntry &e) { return e.text.empty(); });
        const size_t first = entries.size() > size_t(MAX_LINES) ? entries.size() - MAX_LINES : 0;
        std::vector<LineWindow::Line> lines;
        for (size_t i = first; i < entries.size(); ++i)
            lines.push_back(log_entry_line(entries[i]));
        log_view_.append(std::move(lines));
        {
            std::lock_guard lock(inbox_->mutex);
            inbox_->entries.clear();
        }
        // The callback holds only a weak pointer, so a logger that keeps it longer does not keep
        // the inbox alive.
        std::weak_ptr<Inbox> weak = inbox_;
        log_token_ = logger->add_stdout_callback([weak](const StdoutEntry &entry) {
            const auto inbox = weak.lock();
            if (!inbox)
                return;
            std::lock_guard lock(inbox->mutex);
            if (!inbox->receiver)
                return;
            inbox->entries.push_back(entry);
            if (inbox->posted)
                return;
            inbox->posted = true;
            auto *panel = static_cast<HCDebug *>(inbox->receiver);
            // A QTimer must be started from its own thread, hence the queued call. With the panel
            // as context, Qt drops the call if the panel is destroyed first.
            QMetaObject::invokeMethod(
                panel,
                [panel] {
                    // Starting a running timer again would push its timeout back.
                    if (!panel->flush_timer_.isActive())
                        panel->flush_timer_.start(view_refresh);
                },
                Qt::QueuedConnection);
        });
    }
    emit hc_output_changed();
    start_command_task();
}

void HCDebug::on_hidden()
{
    if (log_token_ != 0) {
        if (auto *logger = STDOUTLogger::instance())
            logger->remove_std_callback(log_token_);
        log_token_ = 0;
    }
    flush_timer_.stop();
    std::lock_guard lock(inbox_->mutex);
    inbox_->entries.clear();
    // The stopped timer will not flush and reset this. Left true, it would keep callbacks from
    // ever posting again after the next showing.
    inbox_->posted = false;
}

void HCDebug::flush_inbox()
{
    std::vector<StdoutEntry> entries;
    {
        std::lock_guard lock(inbox_->mutex);
        // Swapping keeps the lock short, so printing threads do not wait while lines are built. An
        // entry that arrives after it finds posted false and queues a new wake-up.
        entries.swap(inbox_->entries);
        inbox_->posted = false;
    }
    // A wake-up queued before hiding can still start the timer afterwards; the zero token stops it
    // here.
    if (entries.empty() || log_token_ == 0)
        return;
    const size_t first = entries.size() > size_t(MAX_LINES) ? entries.size() - MAX_LINES : 0;
    std::vector<LineWindow::Line> lines;
    lines.reserve(entries.size() - first);
    for (size_t i = first; i < entries.size(); ++i)
        lines.push_back(log_entry_line(entries[i]));
    log_view_.append(std::move(lines));
    emit hc_output_changed();
}

// ---- Commands ----

void HCDebug::start_command_task()
{
    if (command_task_started_)
        return;
    command_task_started_ = true;
    sandbox_ = new ConsoleSandbox(this);
    connect(sandbox_, &ConsoleSandbox::evaluated, this, &HCDebug::on_evaluated);
    // These run once, on the first start. They are not added to the history, which already begins
    // with them.
    for (const QString &c : INITIAL_HISTORY)
        queue_command(c);
}

void HCDebug::enter_command(const QString &text)
{
    // Only the exact text counts, and it is not recorded in the history. With spaces around it, it
    // goes on as an ordinary command.
    if (text == QLatin1String("clear")) {
        command_view_.clear();
        emit command_output_changed();
        return;
    }
    if (text.trimmed().isEmpty())
        return;
    // Recorded before the factory mode check, so a refused command can be recalled and entered
    // again.
    history_ << text;
    history_position_ = int(history_.size());
    if (!factory_kit::factory_mode_on()) {
        write_output(QStringLiteral(">>> ") + text);
        write_output(QStringLiteral("Factory mode is off: the command was not run."), colour_of("ERROR"));
        return;
    }
    start_command_task();
    queue_command(text);
}

QString HCDebug::history_step(int delta)
{
    // The position may equal the size, meaning the empty line after the newest entry. With two
    // entries and position 2, -1 gives entry 1, another gives entry 0, and a third stays there.
    history_position_ = std::clamp(history_position_ + delta, 0, int(history_.size()));
    return history_position_ < int(history_.size()) ? history_[history_position_] : QString();
}

void HCDebug::queue_command(const QString &command)
{
    // Ids start at 1, which leaves 0 free to mean that nothing is running.
    pending_.push_back({++next_id_, command});
    run_next();
}

void HCDebug::run_next()
{
    if (running_id_ != 0 || pending_.empty() || !sandbox_)
        return;
    const Pending next = pending_.front();
    pending_.pop_front();
    write_output(QStringLiteral(">>> ") + next.command);
    // Set before evaluate, so the result finds its id in place when it comes back.
    running_id_ = next.id;
    emit command_running_changed();
    // The lists as they are now, copied on this thread: the sandbox never sees a live object.
    sandbox_->evaluate(next.id, next.command, ConsoleSnapshot::take());
}

void HCDebug::on_evaluated(quint64 id, const QString &text, bool error, bool)
{
    if (id != running_id_)
        return;
    // An error is written even when its text is empty, while a success without text adds no line.
    if (error)
        write_output(text, colour_of("ERROR"));
    else if (!text.isEmpty())
        write_output(text);
    // Must be cleared before run_next, which returns at once while an id is set and would leave
    // the queue stuck.
    running_id_ = 0;
    emit command_running_changed();
    run_next();
}

void HCDebug::write_output(const QString &plain, const QString &colour)
{
    command_view_.append(LineWindow::Line{plain, colour});
    emit command_output_changed();
}
