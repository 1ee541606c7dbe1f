#pragma once
// The 3D mouse picture of the setup panel: the puck seen from above with one layer per way it can
// be moved and one per button, lit in the widget kit's ORANGE while the hand does that. The
// picture follows the reader's raw axes, not the inputs they drive (pushing forward lights
// `north` although it drives "X").
//
// SpacemouseMaskedImage is the layout's root item (SpacemouseMaskedImage.qml places the drawing
// and the layers and names their images).
#include "controllers/masked_image.h"
#include "controllers/spacemouse_reader.h"

#include <vector>

class SpacemouseMaskedImageLayer : public MaskedImageLayer {
    Q_OBJECT
public:
    using MaskedImageLayer::MaskedImageLayer;
};

class SpacemouseMaskedImage : public MaskedImage {
    Q_OBJECT
public:
    // A side lights when its axis is deflected beyond this.
    static constexpr double LIT = 0.1;

    // north, south, east, west, up, down, left_button, right_button.
    static const QStringList &layer_names();

    explicit SpacemouseMaskedImage(QQuickItem *parent = nullptr);
    ~SpacemouseMaskedImage() override;

    static const std::vector<SpacemouseMaskedImage *> &instances();
    // Takes the picture out of `instances` (it no longer follows the mouse).
    Q_INVOKABLE void remove_self();

    // Every live picture that is shown in a parent item: the reader's raw state.
    static void set_state(const SpacemouseState &state);

    // The layout file beside the program, and the QML types it uses.
    static constexpr const char *LAYOUT = "controllers/SpacemouseMaskedImage.qml";
    static void register_qml_types();
};
