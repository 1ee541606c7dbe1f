#pragma once
// The update dialog's progress blocks: one UpdateProgressLayout per runner (its name, its bar, an
// enable switch and the switch that shows its board lines) and one UpdateProgressChild per board
// (its id, firmware version or "Offline", its bar, and its own exclude switch).
//
// A board line asks its board for SOFTWARE_VERSION every 0.2 s, but only while the station's
// sending is on: a runner holds sending off for its whole run, so no board line ever talks
// between the bootloader's commands. A line follows its product by QPointer and stops when the
// product goes.
#include "HC_Core/async_tools.h"
#include "HC_Core/update/update_modules/update_base.h"
#include "hudpanels/update_modules/updatelayouts/status_layout.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "products/hs_product.h"

class UpdateProgressChild : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString device_text READ device_text CONSTANT)
    Q_PROPERTY(QString version_text READ version_text NOTIFY version_text_changed)
    Q_PROPERTY(bool online READ online NOTIFY version_text_changed)
    Q_PROPERTY(bool selected READ selected NOTIFY selected_changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabled_changed)
    Q_PROPERTY(bool exclude_offered READ exclude_offered CONSTANT)
    Q_PROPERTY(bool bar_shown READ bar_shown CONSTANT)
    Q_PROPERTY(double percentage READ percentage NOTIFY percentage_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/updatelayouts/UpdateProgressChild.qml";
    static inline std::chrono::milliseconds POLL_PERIOD{200};
    static inline std::chrono::milliseconds OFFLINE_AFTER{1000};

    UpdateProgressChild(int device_id, UpdateBase &runner, HSProduct *product, bool exclude_offered, bool bar_shown,
                        QObject *parent = nullptr);
    ~UpdateProgressChild() override;

    int device_id() const { return device_id_; }
    QString device_text() const;
    QString version_text() const { return version_text_; }
    bool online() const { return online_; }
    bool selected() const { return selected_; }
    bool enabled() const { return enabled_; }
    bool exclude_offered() const { return exclude_offered_; }
    bool bar_shown() const { return bar_shown_; }
    double percentage() const { return percentage_; }
    // Version requests sent so far.
    int polls_sent() const { return polls_sent_; }
    bool polling() const { return polling_; }

    // Excludes the board from the runner's update, or takes it back.
    Q_INVOKABLE void toggle_exclude();
    // Stops the version polling (the block is being cleaned).
    void stop();

signals:
    void version_text_changed();
    void selected_changed();
    void enabled_changed();
    void percentage_changed();

private:
    static QCoro::Task<> poll(QPointer<UpdateProgressChild> self, hc::CancellationToken token);
    void on_child_status_percentage(int device_id, double percentage);

    int device_id_;
    UpdateBase &runner_;
    QPointer<HSProduct> product_;
    bool exclude_offered_;
    bool bar_shown_;
    QString version_text_ = QStringLiteral("Offline");
    bool online_ = false;
    bool selected_ = false;
    bool enabled_ = true;
    double percentage_ = 0;
    int polls_sent_ = 0;
    bool polling_ = false;
    hc::CancellationToken token_;
};

class UpdateProgressLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(double percentage READ percentage NOTIFY percentage_changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabled_changed)
    Q_PROPERTY(bool show_children READ show_children NOTIFY show_children_changed)
    Q_PROPERTY(QList<QObject *> shown_children READ shown_children NOTIFY show_children_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/updatelayouts/UpdateProgressLayout.qml";

    // Binds the runner's status to `status` and makes one board line per id of its list.
    // exclude_offered: the per-board exclude switch (not on UDP links nor first-line products);
    // bars_shown: the boards' own bars (not for first-line products).
    UpdateProgressLayout(std::unique_ptr<UpdateBase> runner, StatusLayout &status, HSProduct *product,
                         bool exclude_offered, bool bars_shown, QObject *parent = nullptr);
    ~UpdateProgressLayout() override;

    // Replays the runner's warnings and errors from its construction into the status box;
    // `on_error` is called for each error. False when there was one.
    bool replay_initial_status(const std::function<void()> &on_error);

    UpdateBase &runner() const { return *runner_; }
    QString name() const { return runner_->name(); }
    double percentage() const { return runner_->status_percentage(); }
    bool enabled() const { return enabled_; }
    bool show_children() const { return show_children_; }
    QList<QObject *> shown_children() const;
    const std::vector<UpdateProgressChild *> &board_lines() const { return children_; }
    // True when every board of the runner's list is excluded.
    bool all_excluded() const;

    Q_INVOKABLE void toggle_enable();
    Q_INVOKABLE void toggle_show();
    // Stops every board line's polling.
    void clean();

signals:
    void percentage_changed();
    void enabled_changed();
    void show_children_changed();

private:
    std::unique_ptr<UpdateBase> runner_;
    QPointer<StatusLayout> status_;
    std::vector<UpdateProgressChild *> children_;
    bool enabled_ = true;
    bool show_children_ = false;
};
