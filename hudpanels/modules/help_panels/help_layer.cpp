/*
 * Shows help for the item under the pointer and can write the help texts out as an HTML page. Each
 * marker adds itself to the list in HelpSection when made and leaves it when destroyed. While
 * follow_mouse is on, an application-wide event filter feeds window moves to on_mouse_pos, which
 * picks the current widget and starts the hover timer; the timeout clears the old icon, and a
 * short delay later a snapshot is requested. The new name, text and icon are published only once
 * that image is ready. print_out is separate and walks the same markers.
 */
#include "hudpanels/modules/help_panels/help_layer.h"

#include "hc_logging.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.help_panels");
    return logger;
}

HelpSection *g_section = nullptr;

} // namespace

// ---- marker ----

HelpLayer::HelpLayer(QObject *parent) : QObject(parent), widget_(qobject_cast<QQuickItem *>(parent))
{
    HelpSection::get_instance()->add_marker(this);
}

HelpLayer::~HelpLayer()
{
    // The marker leaves the list with its widget: nothing walks a dead item.
    if (HelpSection *section = HelpSection::instance())
        section->remove_marker(this);
}

HelpLayer *HelpLayer::qmlAttachedProperties(QObject *object)
{
    return new HelpLayer(object);
}

void HelpLayer::set_help_name(const QString &name)
{
    if (name == help_name_)
        return;
    help_name_ = name;
    emit changed();
}

void HelpLayer::set_help_text(const QString &text)
{
    if (text == help_text_)
        return;
    help_text_ = text;
    emit changed();
}

void HelpLayer::set_help_information(QQuickItem *item)
{
    if (item == help_information_)
        return;
    help_information_ = item;
    emit changed();
}

// ---- hover-help area ----

HelpSection::HelpSection(QObject *parent) : QObject(parent)
{
    if (g_section)
        throw std::runtime_error(SINGLETON_ERROR);
    g_section = this;
    hover_timer_.setSingleShot(true);
    connect(&hover_timer_, &QTimer::timeout, this, [this] { help_hover_timeout_callback(); });
}

HelpSection::~HelpSection()
{
    follow_mouse(false);
    if (g_section == this)
        g_section = nullptr;
}

HelpSection *HelpSection::instance()
{
    return g_section;
}

HelpSection *HelpSection::get_instance()
{
    if (!g_section)
        new HelpSection(QCoreApplication::instance());
    return g_section;
}

QUrl HelpSection::current_icon() const
{
    // The url resolves only while the grab result is alive, which is why grab_ is held.
    return grab_ ? grab_->url() : QUrl();
}

void HelpSection::set_show_icon(bool show)
{
    if (show == show_icon_)
        return;
    show_icon_ = show;
    emit show_icon_changed();
}

void HelpSection::set_pin_state(bool on)
{
    if (on == pin_state_)
        return;
    pin_state_ = on;
    emit pin_state_changed();
}

void HelpSection::set_area(QQuickItem *area)
{
    if (area == area_)
        return;
    area_ = area;
    emit area_changed();
}

void HelpSection::set_information_width(qreal width)
{
    if (qFuzzyCompare(width, information_width_))
        return;
    information_width_ = width;
    emit area_changed();
}

void HelpSection::set_full_name(bool on)
{
    if (on == full_name_)
        return;
    full_name_ = on;
    emit full_name_changed();
}

std::vector<HelpLayer *> HelpSection::hover_widgets() const
{
    std::vector<HelpLayer *> out;
    out.reserve(markers_.size());
    for (const auto &m : markers_)
        if (m)
            out.push_back(m);
    return out;
}

void HelpSection::add_marker(HelpLayer *marker)
{
    markers_.emplace_back(marker);
}

void HelpSection::remove_marker(HelpLayer *marker)
{
    // Runs from the marker's destructor body, where a QPointer to it still resolves. Entries
    // already null go in the same sweep.
    std::erase_if(markers_, [&](const QPointer<HelpLayer> &m) { return !m || m == marker; });
    // When the item itself is being destroyed both pointers already read null, so they match and
    // the timer is stopped.
    if (marker && marker->widget() == current_widget_) {
        current_widget_ = nullptr;
        hover_timer_.stop();
    }
}

void HelpSection::follow_mouse(bool on)
{
    if (on == following_)
        return;
    following_ = on;
    if (auto *app = QCoreApplication::instance()) {
        if (on)
            app->installEventFilter(this);
        else
            app->removeEventFilter(this);
    }
    if (!on)
        hover_timer_.stop();
}

// Sees the events of the whole application, so it passes over all but pointer moves delivered to a
// Quick window, whose positions are scene coordinates. It returns false throughout, so nothing is
// swallowed.
bool HelpSection::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::HoverMove)
        return false;
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window)
        return false;
    if (type == QEvent::MouseMove)
        on_mouse_pos(window, static_cast<QMouseEvent *>(event)->scenePosition());
    else
        on_mouse_pos(window, static_cast<QHoverEvent *>(event)->scenePosition());
    return false;
}

bool HelpSection::under(const QQuickItem *item, QQuickWindow *window, QPointF scene_pos)
{
    // Scene positions mean something only within one window, so an item in another window is never
    // hit.
    if (!item || item->window() != window || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    return item->contains(item->mapFromScene(scene_pos));
}

void HelpSection::on_mouse_pos(QQuickWindow *window, QPointF scene_pos)
{
    last_window_ = window;
    last_pos_ = scene_pos;
    // Over the help area itself the markers are not searched, so no new hover starts while the
    // pointer is there.
    if (area_ && under(area_, window, scene_pos)) {
        set_full_name(true);
        return;
    }
    set_full_name(false);
    // There is no break: where marked items overlap, the last one registered under the pointer
    // ends up current. Moving about inside a single item does not restart the timer, so the 500 ms
    // count from entering it.
    for (const auto &m : markers_) {
        if (!m)
            continue;
        QQuickItem *item = m->widget();
        if (!under(item, window, scene_pos))
            continue;
        if (item != current_widget_) {
            current_widget_ = item;
            hover_timer_.start(hover_delay);
        }
    }
}

void HelpSection::help_hover_timeout_callback(std::optional<QPointF> scene_pos)
{
    const QPointF pos = scene_pos.value_or(last_pos_);
    hover_timer_.stop();
    // Leaving a marked item does not stop the timer, so the position is tested again here and a
    // hover that has moved off shows nothing.
    for (const auto &m : markers_) {
        if (!m || m->widget() != current_widget_ || !under(m->widget(), last_window_, pos))
            continue;
        grab_.reset();
        emit icon_changed();
        const QPointer<HelpLayer> marker(m);
        QTimer::singleShot(apply_delay, this, [this, marker] {
            if (marker)
                help_hover_timeout_apply(marker);
        });
    }
}

void HelpSection::help_hover_timeout_apply(HelpLayer *marker)
{
    QQuickItem *item = marker ? marker->widget() : nullptr;
    if (!item || !item->window() || item->width() < 1 || item->height() < 1)
        return;
    const QSize target = (item->size() * SNAPSHOT_SCALE).toSize();
    auto result = item->grabToImage(target);
    if (!result)
        return;
    // Only the latest snapshot is kept; the connection holds no reference to its own result.
    pending_grab_ = result;
    const QPointer<HelpLayer> guard(marker);
    QQuickItemGrabResult *raw = result.data();
    connect(raw, &QQuickItemGrabResult::ready, this, [this, raw, guard] {
        if (pending_grab_.data() != raw)
            return;
        // This copy keeps the result alive through the reset, since its own signal is still being
        // delivered.
        const auto result = pending_grab_;
        pending_grab_.reset();
        if (!guard || result->image().isNull())
            return;
        grab_ = result;
        const QSizeF full = result->image().size();
        // The snapshot is SNAPSHOT_SCALE times larger than it is shown, and only the width is
        // capped. An item of 300 by 20 with an information width of 200 gives an image of 1500 by
        // 100, shown at 200 by 20.
        const qreal width = std::min(full.width() / SNAPSHOT_SCALE, information_width_);
        icon_size_ = QSizeF(width, full.height() / SNAPSHOT_SCALE);
        emit icon_changed();
        help_name_ = guard->help_name();
        // An information item takes the place of the text; help_text_ then keeps its former value,
        // so a reader must look at the item first.
        if (guard->help_information()) {
            help_information_ = guard->help_information();
        } else {
            help_information_ = nullptr;
            help_text_ = guard->help_text();
        }
        emit help_changed();
    });
}

QString HelpSection::file_name_of(const QString &help_name)
{
    // "Arm 1 / left" becomes "Arm_1__left": the slash goes and both blanks around it stay as
    // underscores. A name made up of dropped characters gives an empty result, which print_out
    // replaces.
    QString out;
    for (const QChar c : help_name.trimmed()) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
        else if (c == u'-' || c == u'_')
            out += c;
        else if (c.isSpace())
            out += u'_';
    }
    return out;
}

QString HelpSection::print_out(std::optional<QString> folder)
{
    const QString dir_path =
        folder.value_or(QDir(QDir::homePath()).filePath(QStringLiteral("Documents/help_panel")));
    const QDir dir(dir_path);
    if (!dir.exists()) {
        const QString error = QStringLiteral("The help print-out folder %1 does not exist.").arg(dir_path);
        log()->error("{}", error.toStdString());
        return error;
    }
    std::map<QQuickWindow *, QImage> windows;
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Help</title></head>\n"
                                  "<body style=\"background-color:#808080\">\n");
    std::optional<QString> last_text;
    std::map<QString, int> used;
    int index = 0;
    for (HelpLayer *m : hover_widgets()) {
        ++index;
        // Neighbouring markers with the same text share one entry; the same text further on is
        // printed again.
        if (last_text && *last_text == m->help_text())
            continue;
        last_text = m->help_text();
        QString base = file_name_of(m->help_name());
        if (base.isEmpty())
            base = QStringLiteral("help_%1").arg(index);
        // A repeated name gets a suffix, so a second Ports becomes Ports_2 and does not overwrite
        // the first image.
        if (const int n = used[base]++; n > 0)
            base += QStringLiteral("_%1").arg(n + 1);
        const QString file = base + QStringLiteral(".png");
        QQuickItem *item = m->widget();
        if (item && item->window() && item->isVisible()) {
            auto found = windows.find(item->window());
            if (found == windows.end())
                found = windows.emplace(item->window(), item->window()->grabWindow()).first;
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal ratio = found->second.devicePixelRatio();
            // The grab is in device pixels: at a ratio of 2 an item at 10,20 is cut out from
            // 20,40.
            const QRect pixels(QPointF(rect.topLeft() * ratio).toPoint(), QPointF(rect.bottomRight() * ratio).toPoint());
            found->second.copy(pixels).save(dir.filePath(file));
        }
        // A hidden item still gets its entry, though no image is written for it. One arg call
        // fills all four places, so a %1 within a help text is left as it is.
        html += QStringLiteral("<h1>%1</h1>\n<img src=\"%2\" alt=\"%3\">\n<p>%4</p>\n")
                    .arg(m->help_name().toHtmlEscaped(), file.toHtmlEscaped(),
                         (m->help_name() + QStringLiteral("image")).toHtmlEscaped(),
                         zvstyle_v3::markup_to_rich_text(m->help_text()));
    }
    html += QStringLiteral("</body></html>\n");
    // QSaveFile replaces the old page only on commit, so a failed write leaves it as it was.
    QSaveFile out(dir.filePath(QStringLiteral("help_panels.html")));
    if (!out.open(QIODevice::WriteOnly) || out.write(html.toUtf8()) < 0 || !out.commit()) {
        const QString error = QStringLiteral("The help print-out could not be written: %1").arg(out.errorString());
        log()->error("{}", error.toStdString());
        return error;
    }
    return {};
}

namespace help_panels {

void register_help_layer()
{
    static const bool done = [] {
        // Uncreatable, so layout files can use the type only in its attached form.
        qmlRegisterUncreatableType<HelpLayer>("help_panels", 1, 0, "HelpLayer",
                                              QStringLiteral("HelpLayer is an attached marker"));
        qmlRegisterModule("help_panels", 1, 0);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace help_panels
