#pragma once
// The factory's diagnostics tool (HCDiagnosticsTool): frame rate from the window's swapped frames,
// processor and memory figures from the platform (system_figures), the station's scheduled
// callbacks with the clearing of duplicates, and a self test of the feedback monitor's graph.
//
// The self test runs on its own thread; every product and monitor change it makes is handed to
// the GUI thread. It lends the product the ids [3, 14] for a while and gives its own back however
// the test ends (success, failure, an exception, the tool hidden or destroyed); a save made
// meanwhile stores the product's own ids.
#include "hudpanels/factory_modules/scheduled_callbacks.h"
#include "hudpanels/factory_modules/system_figures.h"
#include "hudpanels/factory_modules/thread_with_kill.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QColor>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class HSProduct;

class HCDiagnosticsTool : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(double fps_measured READ fps_measured NOTIFY figures_changed)
    Q_PROPERTY(double fps_dt READ fps_dt NOTIFY figures_changed)
    Q_PROPERTY(double cpu_usage READ cpu_usage NOTIFY figures_changed)
    Q_PROPERTY(double cpu_frequency READ cpu_frequency NOTIFY figures_changed)
    Q_PROPERTY(double ram_usage READ ram_usage NOTIFY figures_changed)
    Q_PROPERTY(double total_system_ram READ total_system_ram CONSTANT)
    Q_PROPERTY(double percentage_ram_usage_by_app READ percentage_ram_usage_by_app NOTIFY figures_changed)
    Q_PROPERTY(QString scheduled_events_text READ scheduled_events_text NOTIFY scheduled_events_changed)
    Q_PROPERTY(QColor self_test_colour READ self_test_colour NOTIFY self_test_changed)
    Q_PROPERTY(QString self_test_text READ self_test_text NOTIFY self_test_changed)
    Q_PROPERTY(QQuickWindow *window READ window WRITE set_window NOTIFY window_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/HCDiagnosticsTool.qml";
    static constexpr char MODULE[] = "hc_diagnostics";
    static inline std::chrono::milliseconds refresh_period{500};
    static inline std::chrono::milliseconds clear_limit{500};
    // The self test's waits: between its steps, for a packet, and between looks for one.
    static inline std::chrono::milliseconds step_wait{2000};
    static inline std::chrono::milliseconds packet_wait{3000};
    static inline std::chrono::milliseconds packet_poll{50};
    static inline const std::vector<int> TEST_IDS{3, 14};
    // Where the platform figures are read (tests point it at a folder of their own).
    static inline QString figures_root = QStringLiteral("/");

    enum class TestState { NotStarted, Running, Success, Failed };

    explicit HCDiagnosticsTool(QObject *parent = nullptr);
    ~HCDiagnosticsTool() override;

    double fps_measured() const { return fps_measured_; }
    double fps_dt() const { return fps_dt_; }
    double cpu_usage() const { return cpu_usage_; }
    double cpu_frequency() const { return cpu_frequency_; }
    double ram_usage() const { return ram_usage_; }
    double total_system_ram() const { return total_system_ram_; }
    double percentage_ram_usage_by_app() const { return percentage_ram_; }
    QString scheduled_events_text() const { return scheduled_events_text_; }
    QQuickWindow *window() const { return window_.data(); }
    // The window whose swapped frames are counted.
    void set_window(QQuickWindow *window);

    // One refresh of every figure (what the 0.5 s poll runs); failures leave a figure as it was.
    Q_INVOKABLE void refresh_figures();
    // The list of scheduled callbacks, as text (also kept in scheduled_events_text).
    Q_INVOKABLE QString list_scheduled_events();
    Q_INVOKABLE QString show_and_clear_repeated_events();

    Q_INVOKABLE void morvicsingle_graph_change_test();
    TestState self_test_state() const { return test_state_; }
    QColor self_test_colour() const;
    QString self_test_text() const { return self_test_text_; }
    bool self_test_running() const { return worker_ && worker_->is_alive(); }

signals:
    void figures_changed();
    void scheduled_events_changed();
    void self_test_changed();
    void window_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void print(const QString &line);
    void set_state(TestState state);
    // Gives the product its own ids back (when the test lent it others).
    void restore_ids();
    void lend_ids(HSProduct *product);
    void end_test(quint64 run, TestState state);

    double fps_measured_ = 0, fps_dt_ = 0, cpu_usage_ = 0, cpu_frequency_ = 0, ram_usage_ = 0;
    double total_system_ram_ = 0, percentage_ram_ = 0;
    std::optional<system_figures::CpuTimes> last_cpu_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection frame_connection_;
    int frames_ = 0;
    std::chrono::steady_clock::time_point frames_since_ = std::chrono::steady_clock::now();
    ScheduledPoll refresh_poll_{this, QStringLiteral("refresh_figures")};
    QString scheduled_events_text_;

    TestState test_state_ = TestState::NotStarted;
    QString self_test_text_;
    std::unique_ptr<ThreadWithKill> worker_;
    // The run whose GUI steps may still act; a killed run's late steps find another number.
    quint64 run_ = 0;
    QPointer<HSProduct> lent_to_;
    std::vector<int> own_ids_;
};
