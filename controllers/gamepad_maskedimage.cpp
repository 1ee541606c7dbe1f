#include "controllers/gamepad_maskedimage.h"

#include "controllers/gamepad_tables.h"
#include "zvstyle_v3/zvstyle.h"

#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>

namespace {
std::vector<GamepadMaskedImage *> &pictures()
{
    static std::vector<GamepadMaskedImage *> list;
    return list;
}

constexpr int TRIGGER_LIT = 50;
constexpr int STICK_LIT = 1000;

const std::map<QString, QString> &stick_layers()
{
    static const std::map<QString, QString> m{{QStringLiteral("ABS_X"), QStringLiteral("abs_x")},
                                              {QStringLiteral("ABS_Y"), QStringLiteral("abs_y")},
                                              {QStringLiteral("ABS_RX"), QStringLiteral("abs_rx")},
                                              {QStringLiteral("ABS_RY"), QStringLiteral("abs_ry")}};
    return m;
}
} // namespace

// --- Layer ---

GamepadMaskedImageLayer::GamepadMaskedImageLayer(QQuickItem *parent)
    : QQuickPaintedItem(parent), pressed_color_(zvstyle_v3::colors::ORANGE), released_color_(zvstyle_v3::colors::WHITE)
{
}

void GamepadMaskedImageLayer::set_source(const QUrl &source)
{
    if (source == source_)
        return;
    source_ = source;
    load_mask();
    emit source_changed();
    update();
}

void GamepadMaskedImageLayer::load_mask()
{
    QUrl url = source_;
    if (QQmlContext *context = qmlContext(this))
        url = context->resolvedUrl(source_);
    mask_ = QImage(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

void GamepadMaskedImageLayer::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (mask_.isNull() && !source_.isEmpty()) {
        load_mask();
        update();
    }
}

void GamepadMaskedImageLayer::set_pressed(bool pressed)
{
    if (pressed == pressed_)
        return;
    pressed_ = pressed;
    emit pressed_changed();
    update();
}

void GamepadMaskedImageLayer::set_pressed_color(const QColor &c)
{
    pressed_color_ = c;
    emit colors_changed();
    update();
}

void GamepadMaskedImageLayer::set_released_color(const QColor &c)
{
    released_color_ = c;
    emit colors_changed();
    update();
}

void GamepadMaskedImageLayer::geometryChange(const QRectF &new_geometry, const QRectF &old_geometry)
{
    QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
    if (new_geometry.size() != old_geometry.size())
        update();
}

void GamepadMaskedImageLayer::paint(QPainter *painter)
{
    if (mask_.isNull())
        return;
    // The layer image is a mask: its shape, in the colour of the state.
    QImage tinted(mask_.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawImage(0, 0, mask_);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), pressed_ ? pressed_color_ : released_color_);
    p.end();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), tinted);
}

// --- Picture ---

const QStringList &GamepadMaskedImage::layer_names()
{
    static const QStringList names{
        QStringLiteral("btn_east"),  QStringLiteral("btn_north"),  QStringLiteral("btn_west"),
        QStringLiteral("btn_south"), QStringLiteral("btn_start"),  QStringLiteral("btn_select"),
        QStringLiteral("btn_tl"),    QStringLiteral("btn_tr"),     QStringLiteral("btn_thumbl"),
        QStringLiteral("btn_thumbr"), QStringLiteral("dpad_left"), QStringLiteral("dpad_right"),
        QStringLiteral("dpad_up"),   QStringLiteral("dpad_down"),  QStringLiteral("abs_z"),
        QStringLiteral("abs_rz"),    QStringLiteral("abs_x_pos"),  QStringLiteral("abs_x_neg"),
        QStringLiteral("abs_y_pos"), QStringLiteral("abs_y_neg"),  QStringLiteral("abs_rx_pos"),
        QStringLiteral("abs_rx_neg"), QStringLiteral("abs_ry_pos"), QStringLiteral("abs_ry_neg")};
    return names;
}

GamepadMaskedImage::GamepadMaskedImage(QQuickItem *parent) : QQuickItem(parent)
{
    for (const QString &name : layer_names())
        pressed_[name] = false;
    pictures().push_back(this);
}

GamepadMaskedImage::~GamepadMaskedImage() { remove_self(); }

const std::vector<GamepadMaskedImage *> &GamepadMaskedImage::instances() { return pictures(); }

void GamepadMaskedImage::remove_self() { std::erase(pictures(), this); }

QStringList GamepadMaskedImage::pressed_layers() const
{
    QStringList out;
    for (const auto &[name, on] : pressed_)
        if (on)
            out << name;
    return out;
}

bool GamepadMaskedImage::is_pressed(const QString &layer) const
{
    const auto it = pressed_.find(layer);
    return it != pressed_.end() && it->second;
}

void GamepadMaskedImage::set_layer(const QString &layer, bool pressed)
{
    const auto it = pressed_.find(layer);
    if (it == pressed_.end() || it->second == pressed)
        return;
    it->second = pressed;
    emit pressed_layers_changed();
}

void GamepadMaskedImage::set_button(const QString &code, int state)
{
    const auto all = pictures();
    for (GamepadMaskedImage *p : all) {
        if (code == gamepad_tables::HAT_X) {
            p->set_layer(QStringLiteral("dpad_left"), state < 0);
            p->set_layer(QStringLiteral("dpad_right"), state > 0);
        } else if (code == gamepad_tables::HAT_Y) {
            p->set_layer(QStringLiteral("dpad_up"), state < 0);
            p->set_layer(QStringLiteral("dpad_down"), state > 0);
        } else {
            p->set_layer(code.toLower(), state != 0);
        }
    }
}

void GamepadMaskedImage::set_pot(const QString &code, int raw_state)
{
    const auto all = pictures();
    const auto stick = stick_layers().find(code);
    for (GamepadMaskedImage *p : all) {
        if (stick == stick_layers().end()) {
            p->set_layer(code.toLower(), raw_state > TRIGGER_LIT);
        } else {
            p->set_layer(stick->second + QStringLiteral("_neg"), raw_state < -STICK_LIT);
            p->set_layer(stick->second + QStringLiteral("_pos"), raw_state > STICK_LIT);
        }
    }
}

void GamepadMaskedImage::event_callback(const GamepadEvent &event)
{
    const auto &buttons = gamepad_tables::picture_button_codes();
    const auto &pots = gamepad_tables::picture_pot_codes();
    if (std::find(buttons.begin(), buttons.end(), event.code) != buttons.end())
        set_button(event.code, event.state);
    else if (std::find(pots.begin(), pots.end(), event.code) != pots.end())
        set_pot(event.code, event.state);
}

void GamepadMaskedImage::register_qml_types()
{
    qmlRegisterType<GamepadMaskedImage>("hc_controllers", 1, 0, "GamepadMaskedImageBase");
    qmlRegisterType<GamepadMaskedImageLayer>("hc_controllers", 1, 0, "GamepadMaskedImageLayer");
}
