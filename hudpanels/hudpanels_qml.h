#pragma once
// The main screen's C++ items for its layout files (module hudpanels.templates).
#include <QPointer>
#include <QQuickItem>

class HUDEmergencyStop;

#include <QString>

#include <vector>

class QQmlEngine;

namespace hudpanels {
void register_types();

// The tours' steps that frame the 3D view and its home button, made from
// hudpanels/TutorialSteps.qml in `program_folder` as children of those items (they go with them).
// `view` is the viewport the operator sees first (the layout's first), not the main view object
// behind the viewports, which is never drawn. Made while the view is on the screen and deleted when
// it is taken away: a step on a view that is not shown would leave its tour waiting on it.
std::vector<QPointer<QQuickItem>> place_view_tour_steps(QQmlEngine &engine, const QString &program_folder,
                                                        QQuickItem *view);
}

// The emergency stop's touch handling, ahead of everything else in the window: presses on the
// stop button reach the stop even under an overlay, a popup or a tutorial, and during the touch
// guard every press anywhere re-engages the stop and goes no further.
class EmergencyStopTouchArea : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(HUDEmergencyStop *estop READ estop WRITE set_estop NOTIFY estop_changed)
    Q_PROPERTY(QQuickItem *button READ button WRITE set_button NOTIFY button_changed)
public:
    explicit EmergencyStopTouchArea(QQuickItem *parent = nullptr);
    ~EmergencyStopTouchArea() override;
    HUDEmergencyStop *estop() const;
    void set_estop(HUDEmergencyStop *estop);
    QQuickItem *button() const { return button_; }
    void set_button(QQuickItem *button);

signals:
    void estop_changed();
    void button_changed();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QQuickWindow *window);
    bool on_button(QPointF scene_pos) const;
    QPointer<HUDEmergencyStop> estop_;
    QPointer<QQuickItem> button_;
    QPointer<QQuickWindow> window_;
    bool swallowing_ = false;
};
