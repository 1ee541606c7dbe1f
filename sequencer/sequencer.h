#pragma once
// The sequencer: plays a timed motion sequence from a workbook on the joints of one product.
// Each step gives, per device row, a demand kind (position, velocity, open loop) and a value, and
// a duration. Demands are latched on the product (set_position / set_velocity / set_openloop), so
// its control task repeats them until the next step.
//
// Stops come first: a stop (the button, the run time, the product removed) cancels the scheduled
// step, so nothing is sent after the stop's VELOCITY 0; a start always begins one fresh chain.
// The emergency stop (anything that holds the product's controls off) pauses a running sequence:
// no step is latched while it holds, and the sequence goes on only when the operator starts it
// again once the hold is gone.
#include "sequencer/sequence_workbook.h"
#include "sequencer/sequencer_clock.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "products/hs_product.h"

namespace sequencer {

// One device channel of the layout.
class DeviceRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString device_id_str READ device_id_str NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString param_txt READ param_txt NOTIFY changed)
    Q_PROPERTY(QString value_txt READ value_txt NOTIFY changed)
    Q_PROPERTY(QString dt_txt READ dt_txt NOTIFY changed)
public:
    using QObject::QObject;
    QString title() const { return QStringLiteral("Device"); }
    QString device_id_str() const { return device_id_str_; }
    bool enabled() const { return enabled_; }
    QString param_txt() const { return param_txt_; }
    QString value_txt() const { return value_txt_; }
    QString dt_txt() const { return dt_txt_; }

    void set(std::optional<int> device_id, bool enabled);
    void set_texts(QString param, QString value, QString dt);

signals:
    void changed();

private:
    QString device_id_str_;
    bool enabled_ = false;
    QString param_txt_;
    QString value_txt_;
    QString dt_txt_;
};

class Sequencer : public QObject {
    Q_OBJECT
    Q_PROPERTY(double run_time READ run_time NOTIFY run_time_changed)
    Q_PROPERTY(QString run_time_text READ run_time_text NOTIFY run_time_changed)
    Q_PROPERTY(double elapsed_time READ elapsed_time NOTIFY elapsed_time_changed)
    Q_PROPERTY(bool running READ running WRITE set_running NOTIFY running_changed)
    Q_PROPERTY(QString file_path READ file_path NOTIFY file_changed)
    Q_PROPERTY(QString file_name READ file_name NOTIFY file_changed)
    Q_PROPERTY(bool file_valid READ file_valid NOTIFY file_changed)
    Q_PROPERTY(QString message READ message NOTIFY message_changed)
    Q_PROPERTY(QStringList product_names READ product_names NOTIFY product_names_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_changed)
    Q_PROPERTY(QString print_positions READ print_positions NOTIFY print_positions_changed)
    Q_PROPERTY(QList<QObject *> device_rows READ device_row_objects CONSTANT)
public:
    static constexpr char LAYOUT[] = "sequencer/Sequencer.qml";
    static constexpr char TEMPLATE[] = "sequencer/Sequencer.xlsx";
    static constexpr int ROW_COUNT = 7;
    // How often the run time is checked.
    static constexpr double TICK_SECONDS = 0.1;
    static inline const QString DIALOG_ID = QStringLiteral("sequencer_file");

    // `program_folder` holds the template; null clock: the event loop's timers.
    explicit Sequencer(QString program_folder, std::unique_ptr<SequencerClock> clock = nullptr,
                       QObject *parent = nullptr);
    ~Sequencer() override;

    double run_time() const { return run_time_; }
    QString run_time_text() const;
    // A number >= 0 (0: no limit); anything else is refused, the old value kept, and said.
    Q_INVOKABLE bool set_run_time_text(const QString &text);
    void set_run_time(double seconds);
    double elapsed_time() const { return elapsed_time_; }
    bool running() const { return running_; }
    // The start button. Any change first switches the product's controls off. A start needs a
    // product and a valid file (else running stays false and the message says why).
    void set_running(bool on);
    QString file_path() const { return file_path_; }
    QString file_name() const { return file_name_; }
    bool file_valid() const { return sequence_.has_value(); }
    QString message() const { return message_; }
    QStringList product_names() const { return product_names_; }
    QString product_name() const;
    HSProduct *product() const { return product_; }
    QString print_positions() const { return print_positions_; }
    QList<QObject *> device_row_objects() const;
    const std::vector<DeviceRow *> &device_rows() const { return rows_; }
    const std::map<int, int> &device_ids() const { return device_ids_; }
    const std::optional<Sequence> &sequence() const { return sequence_; }
    std::size_t step_index() const { return step_; }

    // Products the sequencer may drive: the live first- and second-line actuators and the
    // alternative products.
    static std::vector<HSProduct *> candidate_products();
    Q_INVOKABLE void get_product_list();
    Q_INVOKABLE void set_product_from_name(const QString &name);
    void set_product(HSProduct *product);
    // After the layout: the first candidate when none is set.
    Q_INVOKABLE void choose_first_product();

    Q_INVOKABLE void choose_file();
    QCoro::Task<void> choose_file_task();
    // Parses the workbook and takes it when valid; otherwise the current file stays and the
    // message says what is wrong. True when taken.
    bool file_path_handler(const QString &path);
    Q_INVOKABLE void create_new_file();
    QCoro::Task<void> create_new_file_task();
    Q_INVOKABLE void rename_file();
    QCoro::Task<void> rename_file_task();
    // Copies `source` to `target` (+ ".xlsx" when missing), replacing it, writable, and makes it
    // current. False (message `failure`, current file kept) on failure.
    bool copy_to_current(const QString &source, QString target, const QString &failure);
    Q_INVOKABLE void open_file();
    Q_INVOKABLE void get_position();
    QCoro::Task<void> get_position_task();
    Q_INVOKABLE void clear_text();
    void update_value_display();

    // How the desktop opens a file with its program (tests replace it).
    static std::function<bool(const QUrl &)> &url_opener();

signals:
    void run_time_changed();
    void elapsed_time_changed();
    void running_changed();
    void file_changed();
    void message_changed();
    void product_names_changed();
    void product_changed();
    void print_positions_changed();

private:
    void set_message(const QString &text);
    void send_step();
    void tick();
    void stop_playback(bool latch_stop);
    void cancel_timers();
    void show_rows();
    void product_gone();
    void on_control_holds(bool held);
    bool controls_held() const;

    QString program_folder_;
    std::unique_ptr<SequencerClock> clock_;
    double run_time_ = 0.0;
    double elapsed_time_ = 0.0;
    bool running_ = false;
    QString file_path_;
    QString file_name_ = QStringLiteral("Choose File");
    QString message_;
    QStringList product_names_;
    QPointer<HSProduct> product_;
    QMetaObject::Connection product_destroyed_;
    QMetaObject::Connection product_holds_;
    QString print_positions_;
    std::vector<DeviceRow *> rows_;
    std::map<int, int> device_ids_;
    std::optional<Sequence> sequence_;
    std::size_t step_ = 0;
    double start_time_ = 0.0;
    std::optional<SequencerClock::Id> step_timer_;
    std::optional<SequencerClock::Id> tick_timer_;
};

} // namespace sequencer
