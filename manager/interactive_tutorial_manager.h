#pragma once
// Guided tours over the live main window. A tutorial is a numbered set of steps (numbers may be
// fractional; a later step under the same number replaces the earlier one). Steps are declared
// as children of the widgets they explain and register themselves when those widgets are built,
// so a tour grows as the operator opens the menus it leads to, and each advance shows the
// lowest-numbered step known at that moment.
//
// Overlays live in the main window, on top of everything but the emergency stop's window-level
// touch handling, which sees every press first: no tour can keep the operator from the stop.
// At most one tutorial runs at a time, and an overlay never outlives the widget it frames.
#include "manager/startup_tutorials.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QVariantAnimation>
#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

class InteractiveTutorial;
class InteractiveTutorialManager;
class QQuickWindow;

// --- Steps ---

// A step of a tutorial: registers with the manager once it has both a set name and a number.
class InteractiveTutorialStep : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString tutorial_set_name READ tutorial_set_name WRITE set_tutorial_set_name NOTIFY registration_changed)
    Q_PROPERTY(QVariant step_number READ step_number_variant WRITE set_step_number NOTIFY registration_changed)
    Q_PROPERTY(bool shown READ shown NOTIFY shown_changed)
public:
    explicit InteractiveTutorialStep(QQuickItem *parent = nullptr);
    ~InteractiveTutorialStep() override;

    QString tutorial_set_name() const { return tutorial_set_name_; }
    void set_tutorial_set_name(const QString &name);
    std::optional<double> step_number() const { return step_number_; }
    QVariant step_number_variant() const;
    void set_step_number(const QVariant &number);
    // The step's tutorial (looked up by name), or null.
    InteractiveTutorial *tutorial() const;

    virtual void show();
    virtual void close();
    bool shown() const { return shown_; }

    Q_INVOKABLE void next_step();
    Q_INVOKABLE void cancel_tutorial();

signals:
    void registration_changed();
    void shown_changed();

protected:
    void set_shown(bool shown);

private:
    void try_register();
    QString tutorial_set_name_;
    std::optional<double> step_number_;
    bool shown_ = false;
};

// The full-window layer of an overlay step: its frame around `focus_area` (window coordinates)
// and the touch rules. For an interactive step a press strictly inside the frame is not taken,
// so it reaches the real widget under it; every other press, and every wheel turn, goes to the
// overlay's own children (its panel and buttons) and is taken.
class FocusRelativeLayout : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QRectF focus_area READ focus_area WRITE set_focus_area NOTIFY focus_area_changed)
    Q_PROPERTY(bool is_interactive READ is_interactive WRITE set_is_interactive NOTIFY is_interactive_changed)
    Q_PROPERTY(QColor interactive_colour READ interactive_colour WRITE set_interactive_colour NOTIFY interactive_colour_changed)
    Q_PROPERTY(bool acts_on_touch READ acts_on_touch WRITE set_acts_on_touch NOTIFY acts_on_touch_changed)
public:
    explicit FocusRelativeLayout(QQuickItem *parent = nullptr);

    QRectF focus_area() const { return focus_area_; }
    void set_focus_area(const QRectF &area);
    bool is_interactive() const { return is_interactive_; }
    void set_is_interactive(bool interactive);
    QColor interactive_colour() const { return interactive_colour_; }
    void set_interactive_colour(const QColor &colour);
    // An action step: a press inside the frame is taken and starts the step's action (which does
    // what the press would have done, once).
    bool acts_on_touch() const { return acts_on_touch_; }
    void set_acts_on_touch(bool acts);
    // The frame's blink (interactive steps only); runs while on screen.
    void start_animation();
    void stop_animation();
    bool animating() const;

signals:
    void focus_area_changed();
    void is_interactive_changed();
    void interactive_colour_changed();
    void acts_on_touch_changed();
    // A press inside the frame of an action step.
    void focus_touched();
    // A press inside the frame that went on to the widget under it.
    void focus_passed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void touchEvent(QTouchEvent *event) override;

private:
    bool strictly_inside(QPointF position) const;
    void place_frame();
    QRectF focus_area_{100, 100, 100, 100};
    bool is_interactive_ = false;
    bool acts_on_touch_ = false;
    QColor interactive_colour_;
    std::unique_ptr<QVariantAnimation> animation_;
    QQuickPaintedItem *frame_ = nullptr; // owned: draws the frame, only as large as the focus area
};

// A step that lays an overlay over the window: a frame around its parent widget and the step's
// own widgets (its explanation panel, placed relative to the parent). The step itself is 0 x 0;
// every child item declared in it moves into the overlay. A page step instead covers the whole
// window with its page and frames nothing.
class RelativeLayoutInteractiveTutorialStep : public InteractiveTutorialStep {
    Q_OBJECT
    Q_PROPERTY(bool is_interactive READ is_interactive WRITE set_is_interactive NOTIFY is_interactive_changed)
    Q_PROPERTY(bool is_page READ is_page WRITE set_is_page NOTIFY is_page_changed)
    Q_PROPERTY(bool reset_menus READ reset_menus WRITE set_reset_menus NOTIFY reset_menus_changed)
    Q_PROPERTY(QString action READ action WRITE set_action NOTIFY action_changed)
    Q_PROPERTY(QString advance_action READ advance_action WRITE set_advance_action NOTIFY action_changed)
    Q_PROPERTY(QString attach_step READ attach_step WRITE set_attach_step NOTIFY action_changed)
    Q_PROPERTY(QString attach_list READ attach_list WRITE set_attach_list NOTIFY action_changed)
    Q_PROPERTY(FocusRelativeLayout *focus_layout READ focus_layout CONSTANT)
    Q_PROPERTY(QQuickItem *step_widget READ step_widget NOTIFY step_widget_changed)
    Q_PROPERTY(QRectF focus_area READ focus_area NOTIFY focus_area_changed)
public:
    // The waits of action steps; tests shorten them.
    static std::chrono::milliseconds ACTION_WAIT;   // after the navigator operation
    static std::chrono::milliseconds NEW_ITEM_WAIT; // after a "New" action, before attaching

    explicit RelativeLayoutInteractiveTutorialStep(QQuickItem *parent = nullptr);
    ~RelativeLayoutInteractiveTutorialStep() override;

    bool is_interactive() const { return is_interactive_; }
    void set_is_interactive(bool interactive);
    bool is_page() const { return is_page_; }
    void set_is_page(bool page);
    bool reset_menus() const { return reset_menus_; }
    void set_reset_menus(bool reset);
    // A navigator operation (open_settings, open_ports, add_port, open_tab, ...) run when the
    // framed widget is touched; `advance_action` is run by Next before advancing.
    QString action() const { return action_; }
    void set_action(const QString &action);
    QString advance_action() const { return advance_action_; }
    void set_advance_action(const QString &action);
    // After a "New" action: the step made on the newest tab of that list (port, device, controller).
    QString attach_step() const { return attach_step_; }
    void set_attach_step(const QString &name);
    QString attach_list() const { return attach_list_; }
    void set_attach_list(const QString &list);

    FocusRelativeLayout *focus_layout() const { return focus_layout_; }
    QQuickItem *step_widget() const { return step_widget_; }
    QRectF focus_area() const { return focus_layout_->focus_area(); }
    // Whether (x, y) in window coordinates lies on the parent widget.
    Q_INVOKABLE bool collide_with_parent(qreal x, qreal y) const;
    // The overlay's top item while shown (child of the window's content), else null.
    QQuickItem *overlay() const;

    void show() override;
    void close() override;

    // Next (the panel's button), or a touch on an action step: the step's action, a short wait,
    // then the tutorial's next step. A failure cancels the tutorial and is logged.
    Q_INVOKABLE void advance();

signals:
    void is_interactive_changed();
    void is_page_changed();
    void reset_menus_changed();
    void action_changed();
    void step_widget_changed();
    void focus_area_changed();
    // A step attached by this one's action (tests look at it).
    void attached(InteractiveTutorialStep *step);

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void adopt(QQuickItem *child);
    void follow_parent();
    void watch_window(QQuickWindow *window);
    void run_operation(const QString &operation);
    InteractiveTutorialStep *attach_to_newest_tab();
    static QCoro::Task<> run_action(QPointer<RelativeLayoutInteractiveTutorialStep> self, QString operation);

    bool is_interactive_ = false;
    bool is_page_ = false;
    bool reset_menus_ = false;
    QString action_;
    QString advance_action_;
    QString attach_step_;
    QString attach_list_;
    bool acting_ = false;
    std::unique_ptr<QQuickItem> overlay_;
    FocusRelativeLayout *focus_layout_ = nullptr; // owned by the overlay
    QQuickItem *relative_ = nullptr;              // owned by the focus layout: the step's widgets
    QPointer<QQuickItem> step_widget_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection frame_connection_;
};

// --- Tutorials ---

class InteractiveTutorial : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY current_step_changed)
public:
    InteractiveTutorial(QString name, InteractiveTutorialManager *manager, QObject *parent = nullptr);

    QString name() const { return name_; }
    // A later step under the same number replaces the earlier one.
    void add_step(double number, InteractiveTutorialStep *step);
    // The registered steps that still exist, by number.
    std::map<double, InteractiveTutorialStep *> tutorial_steps() const;
    std::set<double> processed_steps() const { return processed_; }
    std::optional<double> current_number() const { return current_number_; }
    InteractiveTutorialStep *current_step() const { return current_.data(); }
    bool running() const { return current_number_.has_value(); }
    bool has_steps() const;

    // Shows the lowest unprocessed step. Without steps: std::invalid_argument "No tutorials to
    // start". Another running tutorial is cancelled first.
    virtual void start_tutorial();
    Q_INVOKABLE void next_step();
    Q_INVOKABLE void cancel_tutorial();
    // The step's steps register here (set by the manager).
    virtual void initialise_steps() {}

signals:
    void current_step_changed();
    void ended();

private:
    bool show_lowest();
    QString name_;
    InteractiveTutorialManager *manager_;
    std::map<double, QPointer<InteractiveTutorialStep>> steps_;
    std::set<double> processed_;
    std::optional<double> current_number_;
    QPointer<InteractiveTutorialStep> current_;
};

class OnboardingTourTutorial : public InteractiveTutorial {
    Q_OBJECT
public:
    static constexpr char SETTINGS_FILE[] = "onboard_turtorial_settings.json";
    using InteractiveTutorial::InteractiveTutorial;
    // True when the settings file is missing or its new_installation is truthy; false when it
    // holds no object.
    bool is_new_installation() const;
    // Writes {"new_installation": false} (only when there is a step to show), then starts.
    void start_tutorial() override;
};

class MASetupTutorial : public InteractiveTutorial {
    Q_OBJECT
public:
    using InteractiveTutorial::InteractiveTutorial;
};
class DeviceSetupTutorial : public InteractiveTutorial {
    Q_OBJECT
public:
    using InteractiveTutorial::InteractiveTutorial;
};
class MAAutoconnectTutorial : public InteractiveTutorial {
    Q_OBJECT
public:
    using InteractiveTutorial::InteractiveTutorial;
};

// --- The manager ---

class InteractiveTutorialManager : public QObject, public hc_hud::StartupTutorials {
    Q_OBJECT
public:
    InteractiveTutorialManager(QObject *parent = nullptr);
    ~InteractiveTutorialManager() override;
    static InteractiveTutorialManager *instance();

    OnboardingTourTutorial *vtt;
    MASetupTutorial *mast;
    DeviceSetupTutorial *dst;
    MAAutoconnectTutorial *maat;
    const std::map<QString, InteractiveTutorial *> &interactive_tutorials() const { return tutorials_; }

    void register_tutorial_step(InteractiveTutorialStep *step);
    // Null for a name that is not a tutorial's.
    Q_INVOKABLE InteractiveTutorial *get_interactive_tutorial(const QString &name) const;
    // Starts the tour of that name; false when there is none.
    bool start_tour(const QString &name) const;

    // Start-up's hook: a tour that cannot start is a warning, never a failed start-up.
    bool is_new_installation() const override;
    void start_onboarding() override;

    // Called by a tutorial about to start: any other running tutorial is cancelled.
    void starting(InteractiveTutorial *tutorial);

private:
    std::map<QString, InteractiveTutorial *> tutorials_;
};

namespace tutorials {
// The step types for layout files (module manager.templates). Safe to call more than once.
void register_types();
}
