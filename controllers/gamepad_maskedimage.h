#pragma once
// The gamepad picture of the setup panel: a drawing of the pad with one layer per part, lit in
// the widget kit's ORANGE while that part is pressed and WHITE otherwise. The picture follows the
// pad's raw event codes, not the inputs they drive, so it shows what the hand does.
//
// GamepadMaskedImage is the layout's root item (GamepadMaskedImage.qml places the drawing and
// the layers and names their images).
#include "controllers/gamepad_reader.h"
#include "controllers/masked_image.h"

#include <vector>

class GamepadMaskedImageLayer : public MaskedImageLayer {
    Q_OBJECT
public:
    using MaskedImageLayer::MaskedImageLayer;
};

class GamepadMaskedImage : public MaskedImage {
    Q_OBJECT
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

    // The layout file beside the program, and the QML types it uses.
    static constexpr const char *LAYOUT = "controllers/GamepadMaskedImage.qml";
    static void register_qml_types();
};
