/*
 * Links the main screen's C++ items to QML and puts the emergency stop ahead of other items for
 * the window's pointer input. Registration makes the types known to QML, and the tour steps are
 * created from a QML file and hung on the view's items. The touch area follows its window through
 * itemChange and filters that window's events. A press that eventFilter consumes sets swallowing_,
 * which holds back the moves and the release after it as well, so items below see no half gesture.
 */
#include "hudpanels/hudpanels_qml.h"

#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/modules/help_panels/help_layer.h"

#include <QDir>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTouchEvent>
#include <QtQml>

namespace hudpanels {

void register_types()
{
    // The lambda runs on the first call only; later calls find the static already set and register
    // nothing twice.
    static const bool done = [] {
        qmlRegisterType<EmergencyStopTouchArea>("hudpanels.templates", 1, 0, "EmergencyStopTouchArea");
        // Known to QML as a value of the touch area's property only: the layout file of the same
        // name is the one that QML files place.
        qmlRegisterAnonymousType<HUDEmergencyStop>("hudpanels.templates", 1);
        qmlRegisterModule("hudpanels.templates", 1, 0);
        help_panels::register_help_layer();
        return true;
    }();
    Q_UNUSED(done);
}

std::vector<QPointer<QQuickItem>> place_view_tour_steps(QQmlEngine &engine, const QString &program_folder,
                                                        QQuickItem *view)
{
    std::vector<QPointer<QQuickItem>> made;
    if (!view)
        return made;
    const QUrl url = QUrl::fromLocalFile(QDir(program_folder).filePath(QStringLiteral("hudpanels/TutorialSteps.qml")));
    const auto place = [&](QQuickItem *target, const char *step) {
        if (!target)
            return;
        QQmlComponent component(&engine, url);
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("names"), QStringList{QString::fromLatin1(step)}}});
        // The cast is null both when creation failed and when the file's root is not an item; the
        // delete below covers the second case and does nothing for a null object.
        auto *steps = qobject_cast<QQuickItem *>(object);
        if (!steps) {
            delete object;
            qWarning("The tour's step %s is left out: %s", step, qPrintable(component.errorString()));
            return;
        }
        // setParent hands over ownership and setParentItem places the step in the scene; neither
        // does the other's work. Once the target deletes a step, its QPointer in the result reads
        // null.
        steps->setParent(target);
        steps->setParentItem(target);
        made.emplace_back(steps);
    };
    place(view, "VisWidgetOnboardingTutorial");
    place(view->findChild<QQuickItem *>(QStringLiteral("home_button")), "ResetViewOnboardingTutorial");
    return made;
}

} // namespace hudpanels

EmergencyStopTouchArea::EmergencyStopTouchArea(QQuickItem *parent) : QQuickItem(parent) {}

EmergencyStopTouchArea::~EmergencyStopTouchArea()
{
    // itemChange no longer reaches this class once the base destructor runs, so the filter comes
    // off here.
    watch(nullptr);
}

HUDEmergencyStop *EmergencyStopTouchArea::estop() const
{
    return estop_;
}

void EmergencyStopTouchArea::set_estop(HUDEmergencyStop *estop)
{
    if (estop_ == estop)
        return;
    estop_ = estop;
    emit estop_changed();
}

void EmergencyStopTouchArea::set_button(QQuickItem *button)
{
    if (button_ == button)
        return;
    button_ = button;
    emit button_changed();
}

void EmergencyStopTouchArea::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    // The window is null when the item leaves its scene, which takes the filter off.
    if (change == ItemSceneChange)
        watch(value.window);
}

void EmergencyStopTouchArea::watch(QQuickWindow *window)
{
    if (window_ == window)
        return;
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

bool EmergencyStopTouchArea::on_button(QPointF scene_pos) const
{
    if (!button_ || !button_->isVisible() || !isVisible())
        return false;
    return button_->contains(button_->mapFromScene(scene_pos));
}

bool EmergencyStopTouchArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_ || !estop_)
        return false;
    QPointF pos;
    bool press = false, release = false;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: {
        // The second press of a double click came as a press already; this is only its echo.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        return swallowing_ || estop_->guard_active() || on_button(mouse->scenePosition());
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        press = true;
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        release = true;
        break;
    case QEvent::MouseMove:
    case QEvent::TouchUpdate:
        return swallowing_;
    default:
        return false;
    }
    auto *pointer = static_cast<QPointerEvent *>(event);
    // A cancelled touch may carry no points; the default position is then not used, as releases
    // return before the button test.
    if (pointer->pointCount() > 0)
        pos = pointer->point(0).scenePosition();
    if (release) {
        // Read before clearing, or the release of a consumed press would go through to the items
        // below.
        const bool swallow = swallowing_;
        swallowing_ = false;
        return swallow;
    }
    if (!press)
        return false;
    // Within the guard any touch re-engages the stop, wherever it lands.
    if (estop_->touch_guard()) {
        swallowing_ = true;
        return true;
    }
    // Tested after the guard, so a press on the button within the guard does not call press() as
    // well.
    if (on_button(pos)) {
        estop_->press();
        swallowing_ = true;
        return true;
    }
    return false;
}
