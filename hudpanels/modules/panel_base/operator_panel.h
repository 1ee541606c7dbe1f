#pragma once
// The base of the station's operator panels. A panel's controller lives while its menu item keeps
// it; the item shows and hides it (MenuItem::show_panel / hide_panel), and the panel starts and
// stops what it only needs on screen (refresh timers, packet callbacks) in on_shown / on_hidden.
#include <QObject>

class OperatorPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shown_changed)
public:
    using QObject::QObject;
    ~OperatorPanel() override;

    bool shown() const { return shown_; }
    // Runs on_shown / on_hidden once per change.
    void set_shown(bool shown);

signals:
    void shown_changed();

protected:
    virtual void on_shown() {}
    virtual void on_hidden() {}

private:
    bool shown_ = false;
};
