#pragma once
// The help side panel in the main screen's section_3, shown and hidden with the help HUD button.
// Its tabs: the help tab (a stack of resizable entries: the hover-help area first, then prompts
// and notices other parts add), the "Status" tab (error summary and notices; index 1), and the
// guides that start the tours.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QColor>

#include <chrono>
#include <functional>
#include <vector>

class ErrorHelpDisplay;
class HelpSection;
class ZVErrorSummaryGrid;
class ZVNotificationPanel;

// One entry of the help tab: a controller and the layout file that draws it.
class HelpEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *controller READ controller CONSTANT)
    Q_PROPERTY(QString layout READ layout CONSTANT)
    Q_PROPERTY(int entry_height READ entry_height NOTIFY entry_height_changed)
    Q_PROPERTY(int minimum_height READ minimum_height CONSTANT)
    Q_PROPERTY(bool first READ first CONSTANT)
public:
    static constexpr int STRIP_HEIGHT = 15;
    HelpEntry(QObject *controller, QString layout, int minimum_height, bool first, QObject *parent);
    QObject *controller() const { return controller_; }
    QString layout() const { return layout_; }
    int entry_height() const { return height_; }
    void set_entry_height(int height);
    int minimum_height() const { return minimum_height_; }
    bool first() const { return first_; }

signals:
    void entry_height_changed();

private:
    QPointer<QObject> controller_;
    QString layout_;
    int height_ = 0;
    int minimum_height_;
    bool first_;
};

class HelpLayoutPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> entries READ entry_objects NOTIFY entries_changed)
    Q_PROPERTY(int stack_height READ stack_height WRITE set_stack_height NOTIFY stack_height_changed)
    Q_PROPERTY(QObject *error_display READ error_display_object CONSTANT)
public:
    static constexpr int FIRST_MINIMUM_HEIGHT = 130;
    static constexpr int DEFAULT_MINIMUM_HEIGHT = 40;

    // Adds the hover-help area as its first entry and makes the hardware-error display.
    explicit HelpLayoutPanel(QObject *parent = nullptr);
    ~HelpLayoutPanel() override;
    static HelpLayoutPanel *instance();
    static HelpLayoutPanel *get_instance();

    QList<QObject *> entry_objects() const;
    const std::vector<HelpEntry *> &layouts() const { return layouts_; }
    const std::vector<int> &paired_heights() const { return paired_heights_; }
    int stack_height() const { return stack_height_; }
    void set_stack_height(int height);
    ErrorHelpDisplay *error_display() const { return error_display_; }
    QObject *error_display_object() const;

    // A prompt or notice below the others; one already in the stack is ignored.
    Q_INVOKABLE void add_layout(QObject *controller, const QString &layout, int minimum_height = DEFAULT_MINIMUM_HEIGHT);
    // The hover-help area (the first entry) is never removed.
    Q_INVOKABLE void remove_layout(QObject *controller);
    bool contains(const QObject *controller) const;
    // Every entry the same height.
    void resize();
    // The strip above entry `index` was dragged so that the entry would be `height` high.
    Q_INVOKABLE void drag_strip(int index, int height);

signals:
    void entries_changed();
    void stack_height_changed();

private:
    void recompute_pairs();

    std::vector<HelpEntry *> layouts_;
    std::vector<int> paired_heights_;
    int stack_height_ = 600;
    ErrorHelpDisplay *error_display_ = nullptr;
};

// The guides: buttons that start the tours.
class GuidesLayout : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts the tour of that name through the tutorial manager; false when there is none.
    static bool start(const QString &tutorial);
    Q_INVOKABLE bool open_device_setup() { return start(QStringLiteral("device_setup")); }
    Q_INVOKABLE bool open_master_arm_setup() { return start(QStringLiteral("ma_setup")); }
    Q_INVOKABLE bool start_halcyra_control_tour() { return start(QStringLiteral("onboarding_tour")); }
};

class HelpLayoutPanel2 : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *help_section READ help_section_object CONSTANT)
    Q_PROPERTY(QObject *help_layout READ help_layout_object CONSTANT)
    Q_PROPERTY(QObject *error_grid READ error_grid_object CONSTANT)
    Q_PROPERTY(QObject *notifications READ notifications_object CONSTANT)
    Q_PROPERTY(QObject *guides READ guides_object CONSTANT)
    Q_PROPERTY(int selected_index READ selected_index WRITE set_selected_index NOTIFY tab_changed)
    Q_PROPERTY(QString status_caption READ status_caption NOTIFY tab_changed)
    Q_PROPERTY(QColor status_colour READ status_colour NOTIFY tab_changed)
    Q_PROPERTY(bool shown READ shown NOTIFY shown_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/help_panels/HelpLayoutPanel2.qml";
    static constexpr int HELP_TAB = 0;
    static constexpr int STATUS_TAB = 1;
    static constexpr int GUIDES_TAB = 2;
    static inline const QString STATUS_CAPTION = QStringLiteral("Status");
    static constexpr double POPUP_INTERVAL_S = 5.0;

    explicit HelpLayoutPanel2(QObject *parent = nullptr);
    ~HelpLayoutPanel2() override;
    static HelpLayoutPanel2 *instance();
    static HelpLayoutPanel2 *get_instance();

    // Seconds of a steady clock (tests move it by hand).
    std::function<double()> clock;

    HelpSection *help_section() const { return help_section_; }
    QObject *help_section_object() const;
    QObject *help_layout_object() const;
    QObject *error_grid_object() const;
    QObject *notifications_object() const;
    QObject *guides_object() const { return guides_; }
    int selected_index() const { return selected_index_; }
    void set_selected_index(int index);
    QString status_caption() const { return STATUS_CAPTION; }
    QColor status_colour() const { return status_colour_; }
    bool shown() const { return shown_; }
    double last_opened_time() const { return last_opened_time_; }

    // Shown (into section_3, the help HUD button down) or hidden (button normal), following the
    // pointer for hover help while shown.
    void toggle(bool state);
    // A hardware error came: the Status tab is brought forward, or only marked.
    void open_status_tab();

signals:
    void tab_changed();
    void shown_changed();

private:
    HelpSection *help_section_ = nullptr;
    HelpLayoutPanel *help_layout_ = nullptr;
    ZVErrorSummaryGrid *error_grid_ = nullptr;
    ZVNotificationPanel *notifications_ = nullptr;
    GuidesLayout *guides_ = nullptr;
    int selected_index_ = HELP_TAB;
    QColor status_colour_;
    bool shown_ = false;
    double last_opened_time_ = 0;
    bool have_opened_ = false;
};

namespace help_panels {
// Fills the main screen's help hooks (toggle_help_panel, open_status_tab) of `services`.
struct Hooks {
    std::function<void(bool)> toggle_help_panel;
    std::function<void()> open_status_tab;
};
Hooks main_screen_hooks();
// Ends the side panel, its entry stack and the hover-help area (the station's shutdown).
void shutdown();
} // namespace help_panels
