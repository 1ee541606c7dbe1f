#pragma once
// Hover help. Any item of a layout file explains itself with an attached marker
//     HelpLayer.help_name: "Ports"
//     HelpLayer.help_text: "[b]Show/Hide[/b] the connections"
// which registers with the hover-help area (HelpSection) while the item exists. While the help
// side panel is shown, every mouse move is checked against the registered items (a rectangle test
// each); resting half a second on one shows its name, its text and a snapshot of it.
//
// Built into the main screen's library so that every layout file of it can carry markers.
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QQuickItem>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqml.h>

#include <chrono>
#include <optional>
#include <vector>

class QQuickItemGrabResult;
class QQuickWindow;

class HelpLayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString help_name READ help_name WRITE set_help_name NOTIFY changed)
    Q_PROPERTY(QString help_text READ help_text WRITE set_help_text NOTIFY changed)
    Q_PROPERTY(QQuickItem *help_information READ help_information WRITE set_help_information NOTIFY changed)
    QML_ATTACHED(HelpLayer)
public:
    static inline const QString DEFAULT_TEXT = QStringLiteral(" -- ");

    // Registers with the hover-help area; `parent` is the item it describes.
    explicit HelpLayer(QObject *parent = nullptr);
    ~HelpLayer() override;
    static HelpLayer *qmlAttachedProperties(QObject *object);

    QString help_name() const { return help_name_; }
    void set_help_name(const QString &name);
    QString help_text() const { return help_text_; }
    void set_help_text(const QString &text);
    QQuickItem *help_information() const { return help_information_; }
    void set_help_information(QQuickItem *item);
    // The described item (null when the marker is not on an item).
    QQuickItem *widget() const { return widget_; }

signals:
    void changed();

private:
    QString help_name_ = DEFAULT_TEXT;
    QString help_text_ = DEFAULT_TEXT;
    QPointer<QQuickItem> help_information_;
    QPointer<QQuickItem> widget_;
};

class HelpSection : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString help_name READ help_name NOTIFY help_changed)
    Q_PROPERTY(QString help_text READ help_text NOTIFY help_changed)
    Q_PROPERTY(QQuickItem *help_information READ help_information NOTIFY help_changed)
    Q_PROPERTY(QUrl current_icon READ current_icon NOTIFY icon_changed)
    Q_PROPERTY(QSizeF icon_size READ icon_size NOTIFY icon_changed)
    Q_PROPERTY(bool show_icon READ show_icon NOTIFY show_icon_changed)
    Q_PROPERTY(bool full_name READ full_name NOTIFY full_name_changed)
    Q_PROPERTY(bool pin_state READ pin_state WRITE set_pin_state NOTIFY pin_state_changed)
    // The hover-help area's own item and the width of its information area (set by its layout).
    Q_PROPERTY(QQuickItem *area READ area WRITE set_area NOTIFY area_changed)
    Q_PROPERTY(qreal information_width READ information_width WRITE set_information_width NOTIFY area_changed)
public:
    static constexpr char SINGLETON_ERROR[] = "Can only create one instance of HelpSection.";
    static constexpr char LAYOUT[] = "hudpanels/modules/help_panels/HelpSection.qml";
    static inline const QString INITIAL_NAME = QStringLiteral("  --  ");
    static inline const QString INITIAL_TEXT = QStringLiteral(" --  ");
    static inline std::chrono::milliseconds hover_delay{500};
    static inline std::chrono::milliseconds apply_delay{10};
    static constexpr int SNAPSHOT_SCALE = 5;
    // Errors may bring the Status tab forward (the display settings switch it).
    static inline bool error_popup_enabled = true;

    // A second one throws std::runtime_error with SINGLETON_ERROR.
    explicit HelpSection(QObject *parent = nullptr);
    ~HelpSection() override;
    static HelpSection *instance();
    // Made on first use.
    static HelpSection *get_instance();

    QString help_name() const { return help_name_; }
    QString help_text() const { return help_text_; }
    QQuickItem *help_information() const { return help_information_; }
    QUrl current_icon() const;
    QSizeF icon_size() const { return icon_size_; }
    bool show_icon() const { return show_icon_; }
    void set_show_icon(bool show);
    bool full_name() const { return full_name_; }
    bool pin_state() const { return pin_state_; }
    void set_pin_state(bool on);
    Q_INVOKABLE void set_pin() { set_pin_state(!pin_state_); }
    QQuickItem *area() const { return area_; }
    void set_area(QQuickItem *area);
    qreal information_width() const { return information_width_; }
    void set_information_width(qreal width);
    QQuickItem *current_widget() const { return current_widget_; }

    // The registered markers, in registration order (gone ones are never listed).
    std::vector<HelpLayer *> hover_widgets() const;
    void add_marker(HelpLayer *marker);
    void remove_marker(HelpLayer *marker);

    // Follows the pointer of every window of the application while on.
    void follow_mouse(bool on);
    bool following_mouse() const { return following_; }

    // A mouse move to `scene_pos` in `window`.
    void on_mouse_pos(QQuickWindow *window, QPointF scene_pos);
    // The pointer rested: the current widget, when still under `scene_pos` (the last position
    // seen when none is given), is shown shortly after.
    void help_hover_timeout_callback(std::optional<QPointF> scene_pos = std::nullopt);
    void help_hover_timeout_apply(HelpLayer *marker);
    bool hover_pending() const { return hover_timer_.isActive(); }

    // Writes help_panels.html with a snapshot of every marked widget into `folder` ("Documents/
    // help_panel" in the home folder when none is given, which must exist). The error, or empty.
    QString print_out(std::optional<QString> folder = std::nullopt);
    // A help name as a file name: letters, digits, '-' and '_' kept, blanks made '_', the rest dropped.
    static QString file_name_of(const QString &help_name);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void help_changed();
    void icon_changed();
    void show_icon_changed();
    void full_name_changed();
    void pin_state_changed();
    void area_changed();

private:
    static bool under(const QQuickItem *item, QQuickWindow *window, QPointF scene_pos);
    void set_full_name(bool on);

    std::vector<QPointer<HelpLayer>> markers_;
    QString help_name_ = INITIAL_NAME;
    QString help_text_ = INITIAL_TEXT;
    QPointer<QQuickItem> help_information_;
    QPointer<QQuickItem> current_widget_;
    QPointer<QQuickWindow> last_window_;
    QPointF last_pos_;
    QSharedPointer<QQuickItemGrabResult> grab_;
    QSharedPointer<QQuickItemGrabResult> pending_grab_;
    QSizeF icon_size_;
    bool show_icon_ = true;
    bool full_name_ = false;
    bool pin_state_ = false;
    bool following_ = false;
    QPointer<QQuickItem> area_;
    qreal information_width_ = 200;
    QTimer hover_timer_;
};

namespace help_panels {
// The HelpLayer attached type for layout files (import help_panels). Safe to call more than once.
void register_help_layer();
} // namespace help_panels
