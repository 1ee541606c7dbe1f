#pragma once
// A window standing for the station's in tests of real key presses: it takes the input focus
// before keys are typed, and it has a text field that can take the focus from the window's
// other items, as a product name or password field does.
#include "qt_test_support.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <memory>

class KeyWindow {
public:
    KeyWindow()
    {
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nItem { anchors.fill: parent\n"
                          "  TextInput { objectName: \"field\"; width: 200; height: 30 } }\n",
                          QUrl());
        root_.reset(qobject_cast<QQuickItem *>(component.create()));
        if (root_) {
            root_->setParentItem(window.contentItem());
            field = root_->findChild<QQuickItem *>(QStringLiteral("field"));
        }
        window.resize(400, 300);
        window.setTitle(QStringLiteral("Key window"));
        window.show();
    }
    bool ok() const { return field != nullptr; }

    // Asks for the input focus and waits until the application has it in this window.
    bool take_focus(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        window.requestActivate();
        return run_until([this] { return QGuiApplication::focusWindow() == &window; }, timeout);
    }
    // The text field takes the focus (true) or gives it back to the window's root item.
    void focus_field(bool in_field)
    {
        if (in_field)
            field->forceActiveFocus();
        else
            root_->forceActiveFocus();
    }

    QQuickWindow window;
    QQuickItem *field = nullptr;

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickItem> root_;
};
