#pragma once
// The update dialog's status box: a persistent history (shortened lines) and a verbose history
// (every line in full), one of which is shown; temporary texts are shown below the history
// without being kept. Texts use the station's markup; every part between double quotes is shown
// bold yellow without its quotes. While the operator must act the box flashes.
#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>

class StatusLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY text_changed)
    Q_PROPERTY(bool verbose READ verbose NOTIFY verbose_changed)
    Q_PROPERTY(bool intervention_required READ intervention_required WRITE set_intervention_required NOTIFY
                   intervention_required_changed)
    Q_PROPERTY(QColor status_box_color READ status_box_color NOTIFY status_box_color_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/updatelayouts/StatusLayout.qml";
    static constexpr int SHORT_LENGTH = 66;
    // One step of the intervention flash; tests shorten it.
    static inline int FLASH_STEP_MS = 500;

    explicit StatusLayout(QObject *parent = nullptr);

    // Quoted parts in bold yellow, without their quotes.
    static QString highlight(const QString &text);
    // White space collapsed and cut at a word boundary to at most 66 characters ("..." marking a
    // cut), then highlighted.
    static QString shorten(const QString &text);

    QString text() const { return text_; }
    bool verbose() const { return verbose_; }
    bool intervention_required() const { return intervention_required_; }
    void set_intervention_required(bool on);
    QColor status_box_color() const { return color_; }
    QString persist_history() const { return persist_; }
    QString verbose_history() const { return verbose_history_; }

    Q_INVOKABLE void add_temporary_status(const QString &text);
    Q_INVOKABLE void add_persist_status(const QString &text);
    Q_INVOKABLE void add_verbose_status(const QString &text);
    Q_INVOKABLE void add_error(const QString &text);
    Q_INVOKABLE void add_warning(const QString &text);
    Q_INVOKABLE void add_user_intervention_status(const QString &text);
    Q_INVOKABLE void clear_persist_status();
    Q_INVOKABLE void toggle_verbocity();

signals:
    void text_changed();
    void verbose_changed();
    void intervention_required_changed();
    void status_box_color_changed();

private:
    void refresh();
    void set_text(const QString &text);
    void set_color(const QColor &color);
    void add_marked(const QString &colour, const QString &label, const QString &text);

    QString text_;
    QString persist_;
    QString verbose_history_;
    bool verbose_ = false;
    bool intervention_required_ = false;
    QColor color_;
    QTimer flash_;
    int flash_step_ = 0;
};
