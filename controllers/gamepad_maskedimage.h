#pragma once
// The gamepad picture of the setup panel: a drawing of the pad with one layer per part, lit in
// the widget kit's ORANGE while that part is pressed and WHITE otherwise. The picture follows the
// pad's raw event codes, not the inputs they drive, so it shows what the hand does.
//
// GamepadMaskedImage is the layout's root item (GamepadMaskedImage.qml places the drawing and
// the layers and names their images); GamepadMaskedImageLayer draws one layer image as a mask in
// the colour of its state.
#include "controllers/gamepad_reader.h"

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QStringList>

#include <map>
#include <vector>

class GamepadMaskedImageLayer : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE set_source NOTIFY source_changed)
    Q_PROPERTY(bool pressed READ pressed WRITE set_pressed NOTIFY pressed_changed)
    Q_PROPERTY(QColor pressed_color READ pressed_color WRITE set_pressed_color NOTIFY colors_changed)
    Q_PROPERTY(QColor released_color READ released_color WRITE set_released_color NOTIFY colors_changed)
public:
    explicit GamepadMaskedImageLayer(QQuickItem *parent = nullptr);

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

class GamepadMaskedImage : public QQuickItem {
    Q_OBJECT
    // The layers lit now, by name.
    Q_PROPERTY(QStringList pressed_layers READ pressed_layers NOTIFY pressed_layers_changed)
public:
    // Layer names: the buttons' codes in lower case, the D-pad's four sides, the triggers, and a
    // positive and a negative layer per stick axis.
    static const QStringList &layer_names();

    explicit GamepadMaskedImage(QQuickItem *parent = nullptr);
    ~GamepadMaskedImage() override;

    static const std::vector<GamepadMaskedImage *> &instances();
    // Takes the picture out of `instances` (it no longer follows the pad).
    Q_INVOKABLE void remove_self();

    // Every live picture: a button code and its state (the hats light a D-pad side by sign).
    static void set_button(const QString &code, int state);
    // Every live picture: a trigger lights above 50, a stick axis's side beyond ±1000.
    static void set_pot(const QString &code, int raw_state);
    // Routes one raw gamepad event to set_button or set_pot.
    static void event_callback(const GamepadEvent &event);

    QStringList pressed_layers() const;
    Q_INVOKABLE bool is_pressed(const QString &layer) const;
    void set_layer(const QString &layer, bool pressed);

    // The layout file beside the program, and the QML types it uses.
    static constexpr const char *LAYOUT = "controllers/GamepadMaskedImage.qml";
    static void register_qml_types();

signals:
    void pressed_layers_changed();

private:
    std::map<QString, bool> pressed_;
};
