#pragma once
// A controller picture of the setup panel: a drawing with one layer per part, each layer lit in
// the widget kit's ORANGE while its part is pressed and WHITE otherwise. The gamepad's and the 3D
// mouse's pictures are both made of these.
//
// MaskedImage is the root item of a picture's layout file (which places the drawing and the
// layers and names their images) and holds which layers are lit; MaskedImageLayer draws one layer
// image as a mask in the colour of its state.
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QStringList>

#include <map>

class MaskedImageLayer : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE set_source NOTIFY source_changed)
    Q_PROPERTY(bool pressed READ pressed WRITE set_pressed NOTIFY pressed_changed)
    Q_PROPERTY(QColor pressed_color READ pressed_color WRITE set_pressed_color NOTIFY colors_changed)
    Q_PROPERTY(QColor released_color READ released_color WRITE set_released_color NOTIFY colors_changed)
public:
    explicit MaskedImageLayer(QQuickItem *parent = nullptr);

    QUrl source() const { return source_; }
    void set_source(const QUrl &source);
    bool pressed() const { return pressed_; }
    void set_pressed(bool pressed);
    QColor pressed_color() const { return pressed_color_; }
    void set_pressed_color(const QColor &c);
    QColor released_color() const { return released_color_; }
    void set_released_color(const QColor &c);

    void paint(QPainter *painter) override;

protected:
    void geometryChange(const QRectF &new_geometry, const QRectF &old_geometry) override;
    void componentComplete() override;

signals:
    void source_changed();
    void pressed_changed();
    void colors_changed();

private:
    // Relative sources are relative to the layout file that names them.
    void load_mask();
    QUrl source_;
    QImage mask_;
    bool pressed_ = false;
    QColor pressed_color_;
    QColor released_color_;
};

class MaskedImage : public QQuickItem {
    Q_OBJECT
    // The layers lit now, by name.
    Q_PROPERTY(QStringList pressed_layers READ pressed_layers NOTIFY pressed_layers_changed)
public:
    MaskedImage(const QStringList &layer_names, QQuickItem *parent);

    QStringList pressed_layers() const;
    Q_INVOKABLE bool is_pressed(const QString &layer) const;
    // A name that is no layer of this picture changes nothing.
    void set_layer(const QString &layer, bool pressed);

signals:
    void pressed_layers_changed();

private:
    std::map<QString, bool> pressed_;
};
