#pragma once
// The factory tab's debug console (HCDebug): a live view of the station's captured log and a
// command console over the live products and connections.
//
// The log's callbacks run on whatever thread printed (the calibration workers print), so each entry
// is put into an inbox there and the view takes the inbox on the GUI thread, at most once per
// view_refresh: a flood of lines costs one text update per period, not one per line.
//
// Commands run in the ConsoleSandbox, never on the GUI thread and never against a live object;
// with factory mode off they are refused. All text from the log and from commands is escaped
// before the colour markup is added.
#include "hudpanels/factory_panel_kinds.h"
#include "hudpanels/factory_modules/console_sandbox.h"
#include "HC_Core/async_tools.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace hc_logging {
struct StdoutEntry;
}

// The last `capacity` lines of a text: as one text in the station's markup (joined with line breaks
// once per change) and as a list model of plain lines with their colours, so a view lays out only
// the lines it shows, as plain text.
class LineWindow : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ColourRole = Qt::UserRole + 1 };
    struct Line {
        QString plain;
        // "rrggbb", or empty for the view's own colour.
        QString colour;
        QString markup() const;
    };

    explicit LineWindow(int capacity, QObject *parent = nullptr) : QAbstractListModel(parent), capacity_(capacity) {}
    void append(Line line);
    void append(std::vector<Line> lines);
    void clear();
    int size() const { return int(lines_.size()); }
    const QString &text() const;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    int capacity_;
    std::deque<Line> lines_;
    mutable QString text_;
    mutable bool dirty_ = false;
};

class HCDebug : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QString hc_output READ hc_output NOTIFY hc_output_changed)
    Q_PROPERTY(QString command_output READ command_output NOTIFY command_output_changed)
    Q_PROPERTY(bool command_running READ command_running NOTIFY command_running_changed)
    // The same two texts as models of lines, for the layout's lists.
    Q_PROPERTY(QObject *log_lines_model READ log_lines_model CONSTANT)
    Q_PROPERTY(QObject *command_lines_model READ command_lines_model CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/HCDebug.qml";
    static constexpr int MAX_LINES = 500;
    // How often the view takes what the log's callbacks put into its inbox.
    static inline std::chrono::milliseconds view_refresh{100};
    static inline const QStringList INITIAL_HISTORY{QStringLiteral("product_list"), QStringLiteral("connection_list")};

    explicit HCDebug(QObject *parent = nullptr);
    ~HCDebug() override;

    // The log view's markup: one coloured line per entry.
    QString hc_output() const { return log_view_.text(); }
    QString command_output() const { return command_view_.text(); }
    bool command_running() const { return running_id_ != 0; }
    QObject *log_lines_model() const { return const_cast<LineWindow *>(&log_view_); }
    QObject *command_lines_model() const { return const_cast<LineWindow *>(&command_view_); }
    int log_lines() const { return log_view_.size(); }
    int command_lines() const { return command_view_.size(); }
    bool subscribed() const { return log_token_ != 0; }

    // The input field's text on Enter: "clear" empties the command output; anything else waits its
    // turn in the sandbox.
    Q_INVOKABLE void enter_command(const QString &text);
    // Up (-1) and down (+1) in the input field: the history's entry there ("" after the end).
    Q_INVOKABLE QString history_step(int delta);
    QStringList history() const { return history_; }
    int history_position() const { return history_position_; }

    // A log entry's line: its colour by level, its text escaped.
    static QString log_line(const hc_logging::StdoutEntry &entry);
    static LineWindow::Line log_entry_line(const hc_logging::StdoutEntry &entry);
    static QString colour_of(const std::string &kind);

signals:
    void hc_output_changed();
    void command_output_changed();
    void command_running_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    struct Inbox;
    struct Pending {
        quint64 id;
        QString command;
    };
    void flush_inbox();
    void start_command_task();
    void queue_command(const QString &command);
    void run_next();
    void on_evaluated(quint64 id, const QString &text, bool error, bool interrupted);
    void write_output(const QString &plain, const QString &colour = {});

    LineWindow log_view_{MAX_LINES};
    LineWindow command_view_{MAX_LINES};
    std::shared_ptr<Inbox> inbox_;
    hc::CallbackToken log_token_ = 0;
    QTimer flush_timer_;

    QStringList history_ = INITIAL_HISTORY;
    int history_position_ = int(INITIAL_HISTORY.size());
    bool command_task_started_ = false;
    std::deque<Pending> pending_;
    quint64 next_id_ = 0;
    quint64 running_id_ = 0;
    ConsoleSandbox *sandbox_ = nullptr;
};
