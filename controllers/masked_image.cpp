/*
 * Tints mask images to draw a controller picture and keeps by name which of its parts are lit. A
 * layer loads its image when its source changes, tries again at component completion if that gave
 * nothing, and paints it in one of two colours chosen by its pressed flag. The picture item keeps
 * its own map of flags, apart from the layers' flags, and signals when one flips.
 */
#include "controllers/masked_image.h"

#include "zvstyle_v3/zvstyle.h"

#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>

// --- Layer ---

MaskedImageLayer::MaskedImageLayer(QQuickItem *parent)
    : QQuickPaintedItem(parent), pressed_color_(zvstyle_v3::colors::ORANGE), released_color_(zvstyle_v3::colors::WHITE)
{
}

void MaskedImageLayer::set_source(const QUrl &source)
{
    if (source == source_)
        return;
    source_ = source;
    load_mask();
    emit source_changed();
    update();
}

void MaskedImageLayer::load_mask()
{
    // An item with no QML context uses the source as given. A failed load leaves mask_ null, and
    // paint() then draws nothing.
    QUrl url = source_;
    if (QQmlContext *context = qmlContext(this))
        url = context->resolvedUrl(source_);
    mask_ = QImage(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

void MaskedImageLayer::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // The source can be set before the context is able to resolve it; an image that did load is
    // not read again.
    if (mask_.isNull() && !source_.isEmpty()) {
        load_mask();
        update();
    }
}

void MaskedImageLayer::set_pressed(bool pressed)
{
    if (pressed == pressed_)
        return;
    pressed_ = pressed;
    emit pressed_changed();
    update();
}

void MaskedImageLayer::set_pressed_color(const QColor &c)
{
    pressed_color_ = c;
    emit colors_changed();
    update();
}

void MaskedImageLayer::set_released_color(const QColor &c)
{
    released_color_ = c;
    emit colors_changed();
    update();
}

void MaskedImageLayer::geometryChange(const QRectF &new_geometry, const QRectF &old_geometry)
{
    QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
    if (new_geometry.size() != old_geometry.size())
        update();
}

void MaskedImageLayer::paint(QPainter *painter)
{
    if (mask_.isNull())
        return;
    // The layer image is a mask: its shape, in the colour of the state.
    QImage tinted(mask_.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and their alpha would otherwise show up in the tint.
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawImage(0, 0, mask_);
    // SourceIn scales the fill by the alpha already there: a half-transparent mask pixel gives a
    // half-transparent colour, and the mask's own colours drop out.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), pressed_ ? pressed_color_ : released_color_);
    p.end();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), tinted);
}

// --- Picture ---

MaskedImage::MaskedImage(const QStringList &layer_names, QQuickItem *parent) : QQuickItem(parent)
{
    for (const QString &name : layer_names)
        pressed_[name] = false;
}

QStringList MaskedImage::pressed_layers() const
{
    QStringList out;
    // The map is sorted, so the list comes out in name order, not in the constructor's order.
    for (const auto &[name, on] : pressed_)
        if (on)
            out << name;
    return out;
}

bool MaskedImage::is_pressed(const QString &layer) const
{
    const auto it = pressed_.find(layer);
    return it != pressed_.end() && it->second;
}

void MaskedImage::set_layer(const QString &layer, bool pressed)
{
    const auto it = pressed_.find(layer);
    if (it == pressed_.end() || it->second == pressed)
        return;
    it->second = pressed;
    emit pressed_layers_changed();
}
