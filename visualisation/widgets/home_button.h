#pragma once
// A viewport's home button: shows the viewport's camera preset and, when pressed, glides the
// camera back to the viewport's home view.
#include <QObject>
#include <QPointer>
#include <QString>

#include "visualisation/picking/orbit_control.h"

#include "visualisation/widgets/vis_viewport_widget.h"

class HomeButtonWidget : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString viewport_type READ viewport_type NOTIFY viewport_type_changed)
public:
    HomeButtonWidget(ViewportWidget *viewport, OrbitControl *orbit, QObject *parent = nullptr);

    QString viewport_type() const { return viewport_type_; }
    Q_INVOKABLE void press();

signals:
    void viewport_type_changed();

private:
    void follow_viewport();
    QPointer<ViewportWidget> viewport_;
    QPointer<OrbitControl> orbit_;
    QString viewport_type_;
};
