/*
 * Lights the layers of the 3D mouse pictures from a reader's raw state. A picture joins a shared
 * list when it is constructed and leaves it through remove_self(), which the destructor also
 * calls. set_state() walks that list and sets the layers of each picture that has a parent item.
 */
#include "controllers/spacemouse_maskedimage.h"

#include <QQmlEngine>

namespace {
std::vector<SpacemouseMaskedImage *> &pictures()
{
    static std::vector<SpacemouseMaskedImage *> list;
    return list;
}
} // namespace

const QStringList &SpacemouseMaskedImage::layer_names()
{
    static const QStringList names{QStringLiteral("north"),       QStringLiteral("south"), QStringLiteral("east"),
                                   QStringLiteral("west"),        QStringLiteral("up"),    QStringLiteral("down"),
                                   QStringLiteral("left_button"), QStringLiteral("right_button")};
    return names;
}

SpacemouseMaskedImage::SpacemouseMaskedImage(QQuickItem *parent) : MaskedImage(layer_names(), parent)
{
    pictures().push_back(this);
}

SpacemouseMaskedImage::~SpacemouseMaskedImage() { remove_self(); }

const std::vector<SpacemouseMaskedImage *> &SpacemouseMaskedImage::instances() { return pictures(); }

// Erasing an absent entry does nothing, so the destructor may follow an earlier explicit call.
void SpacemouseMaskedImage::remove_self() { std::erase(pictures(), this); }

void SpacemouseMaskedImage::set_state(const SpacemouseState &state)
{
    // A copy, so that a change to the list during the loop does not invalidate its iterators.
    const auto all = pictures();
    for (SpacemouseMaskedImage *p : all) {
        if (!p->parentItem())
            continue;
        // The comparisons are strict: y = 0.1 lights neither side, 0.2 lights north and -0.2
        // south. Each call sets all eight layers, so a side goes dark once its axis returns to
        // rest.
        p->set_layer(QStringLiteral("north"), state.y > LIT);
        p->set_layer(QStringLiteral("south"), state.y < -LIT);
        p->set_layer(QStringLiteral("east"), state.x > LIT);
        p->set_layer(QStringLiteral("west"), state.x < -LIT);
        p->set_layer(QStringLiteral("up"), state.z > LIT);
        p->set_layer(QStringLiteral("down"), state.z < -LIT);
        p->set_layer(QStringLiteral("left_button"), state.buttons.size() > 0 && state.buttons[0]);
        p->set_layer(QStringLiteral("right_button"), state.buttons.size() > 1 && state.buttons[1]);
    }
}

void SpacemouseMaskedImage::register_qml_types()
{
    // The layout uses these types, so they must be registered before it is loaded.
    qmlRegisterType<SpacemouseMaskedImage>("hc_controllers", 1, 0, "SpacemouseMaskedImageBase");
    qmlRegisterType<SpacemouseMaskedImageLayer>("hc_controllers", 1, 0, "SpacemouseMaskedImageLayer");
}
