#pragma once
// The real station's main screen in a test window, as the operator meets it: items found by name
// where they are drawn, clicks in their middle, entries chosen in a drop-down list, and the pass
// through every settings menu and each of its tabs that checks every panel shown stays in its room
// (inside the window, clear of the side panel and of the control section), with a picture of each
// kept in test_artifacts/.
#include "gui_test_app.h"
#include "qt_test_support.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace station_screen {

using namespace std::chrono_literals;

// The visible item of that name drawn last (on top) under `root`, or null.
inline QQuickItem *shown_item(QQuickItem *root, const QString &name)
{
    QQuickItem *found = nullptr;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            found = item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    if (root)
        walk(root);
    return found;
}

inline QRectF scene_rect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

inline QPoint centre_of(const QQuickItem *item)
{
    return scene_rect(item).center().toPoint();
}

// A left click in the middle of `item`, then `settle` for what it opens to load and draw.
inline void click(QQuickWindow *window, QQuickItem *item, std::chrono::milliseconds settle = 300ms)
{
    ASSERT_TRUE(item);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre_of(item));
    run_for(settle);
}

// The HUD button of the main screen's button `name` ("hud_settings", "hud_help", ...).
inline QQuickItem *hud_button(QQuickWindow *window, const char *name)
{
    QQuickItem *holder = shown_item(window->contentItem(), QString::fromLatin1(name));
    return holder ? holder->property("hud_button").value<QQuickItem *>() : nullptr;
}

// The visible item under `item` whose model entry is `text` (a list's delegate).
inline QQuickItem *item_showing(QQuickItem *item, const QString &text)
{
    for (QQuickItem *child : item->childItems()) {
        if (child->isVisible() && child->property("modelData").toString() == text)
            return child;
        if (QQuickItem *found = item_showing(child, text))
            return found;
    }
    return nullptr;
}

// Opens the drop-down list `combo` with a click and clicks its entry `text`.
inline void choose(QQuickWindow *window, QQuickItem *combo, const QString &text)
{
    ASSERT_TRUE(combo);
    QObject *popup = qvariant_cast<QObject *>(combo->property("popup"));
    ASSERT_TRUE(popup);
    click(window, combo, 100ms);
    QQuickItem *entry = nullptr;
    ASSERT_TRUE(run_until([&] {
        auto *list = popup->property("opened").toBool() ? qvariant_cast<QQuickItem *>(popup->property("contentItem")) : nullptr;
        return list && (entry = item_showing(list, text));
    }, 3s)) << "the list shows no entry " << text.toStdString();
    click(window, entry);
}

// Types `text` into the text field `field` in place of what it holds, and ends the edit with
// Return, as the operator does.
inline void type_into(QQuickWindow *window, QQuickItem *field, const QString &text)
{
    ASSERT_TRUE(field);
    // Keys go to the active window only.
    if (!window->isActive()) {
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << "the window did not take the keyboard";
    }
    click(window, field, 50ms);
    ASSERT_TRUE(field->hasActiveFocus()) << "the field did not take the keyboard";
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
    QTest::keyClick(window, Qt::Key_Return);
    run_for(100ms);
}

// The shown panel area of the open menu (its "..._widget_layout"), or null.
inline QQuickItem *shown_area(QQuickItem *content)
{
    QQuickItem *found = nullptr;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        if (item->objectName().endsWith(QLatin1String("_widget_layout")))
            found = item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(content);
    return found;
}

// Every settings menu (ports, devices, controllers, tools, display) and every tab of its list,
// opened one by one with the pointer on the real main screen, the settings menu and the help panel
// open: each panel shown lies inside the window and clear of the side panel and the control
// section, a taller one scrolls; a card's "More" and "Less" are reached and Less leaves no larger
// box; an arm card's setup modules scroll to Mounting; a tool that opens a dialog of its own is
// closed with its Close. A picture of each is kept as
// test_artifacts/<prefix>_<menu>_<tab>[...].png; returns how many were taken.
inline int check_every_menu_panel(QQuickWindow *window, const QString &prefix)
{
    QQuickItem *content = window->contentItem();
    const auto press = [&](QQuickItem *item, std::chrono::milliseconds settle = 300ms) { click(window, item, settle); };
    // A button in a scrolling panel is pressed where the operator sees it.
    const auto reachable = [&](QQuickItem *area, QQuickItem *button) {
        return button && area && scene_rect(area).contains(scene_rect(button));
    };
    QQuickItem *section_1 = shown_item(content, QStringLiteral("section_1"));
    QQuickItem *section_3 = shown_item(content, QStringLiteral("section_3"));
    QQuickItem *control = shown_item(content, QStringLiteral("section_control"));
    EXPECT_TRUE(section_1 && section_3 && control) << "the settings menu and the help panel are shown";
    if (!section_1 || !section_3 || !control)
        return 0;
    const QRectF window_rect(0, 0, window->width(), window->height());

    int pictures = 0;
    const auto check_room = [&](const QString &what) {
        run_for(150ms);
        QQuickItem *area = shown_area(content);
        ASSERT_TRUE(area) << what.toStdString();
        const QRectF r = scene_rect(area);
        if (r.isEmpty())
            return; // an item whose panel is not built into this station shows nothing
        EXPECT_TRUE(window_rect.contains(r)) << what.toStdString() << ": past the window's edge";
        EXPECT_LE(r.right(), scene_rect(section_3).left() + 0.5) << what.toStdString() << ": under the side panel";
        EXPECT_LE(r.bottom(), scene_rect(control).top() + 0.5) << what.toStdString() << ": under the control section";
        window->grabWindow().save(test_artifact(QStringLiteral("%1_%2.png").arg(prefix, what)));
        ++pictures;
    };
    const auto tabs_of = [&](QQuickItem *area) {
        std::vector<QPointer<QQuickItem>> tabs;
        auto *list = area->parentItem() ? area->parentItem()->property("tabbed_panel").value<QQuickItem *>() : nullptr;
        if (!list)
            return tabs;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->inherits("ZVIconTabItem"))
                tabs.emplace_back(item);
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(list);
        return tabs;
    };

    const auto every_tab = [&](const char *menu) {
        SCOPED_TRACE(menu);
        press(shown_item(section_1, QString::fromLatin1(menu)));
        QQuickItem *area = shown_area(content);
        ASSERT_TRUE(area);
        for (const QPointer<QQuickItem> &tab : tabs_of(area)) {
            if (!tab)
                continue;
            const QString name = QStringLiteral("%1_%2").arg(QString::fromLatin1(menu), tab->objectName());
            press(tab, 500ms);
            check_room(name);
            // A tool that opens as a dialog of its own instead of a panel: kept as a picture, inside
            // the window, and closed with its own button before the next item.
            for (const char *close_name : {"software_update_close", "update_close"}) {
                QQuickItem *close = shown_item(content, QString::fromLatin1(close_name));
                if (!close)
                    continue;
                EXPECT_TRUE(window_rect.contains(scene_rect(close))) << name.toStdString() << ": its dialog's Close lies past the window's edge";
                window->grabWindow().save(test_artifact(QStringLiteral("%1_%2_dialog.png").arg(prefix, name)));
                ++pictures;
                press(close);
                EXPECT_FALSE(shown_item(content, QString::fromLatin1(close_name))) << name.toStdString() << ": Close left the dialog open";
            }
            area = shown_area(content);
            if (QQuickItem *more = shown_item(area, QStringLiteral("expand_button"))) {
                const qreal closed = area->height();
                ASSERT_TRUE(reachable(area, more)) << name.toStdString() << ": More cannot be reached";
                press(more);
                check_room(name + QStringLiteral("_more"));
                QMetaObject::invokeMethod(shown_area(content), "scroll_to_bottom");
                check_room(name + QStringLiteral("_more_end"));
                shown_area(content)->property("flickable").value<QQuickItem *>()->setProperty("contentY", 0);
                run_for(100ms);
                QQuickItem *less = shown_item(shown_area(content), QStringLiteral("expand_button"));
                ASSERT_TRUE(reachable(shown_area(content), less)) << name.toStdString() << ": Less cannot be reached";
                press(less);
                check_room(name + QStringLiteral("_less"));
                EXPECT_LE(shown_area(content)->height(), closed + 0.5) << name.toStdString() << ": Less leaves a larger box";
            }
            if (QQuickItem *modules = shown_item(area, QStringLiteral("expand_btn")); modules && modules->isEnabled()) {
                press(modules, 600ms);
                QMetaObject::invokeMethod(shown_area(content), "scroll_to_bottom");
                check_room(name + QStringLiteral("_setup_modules"));
                QQuickItem *mounting = shown_item(shown_area(content), QStringLiteral("mounting_apply_btn"));
                ASSERT_TRUE(mounting) << "the arm's card has its Mounting module";
                EXPECT_TRUE(scene_rect(shown_area(content)).contains(scene_rect(mounting))) << "Mounting cannot be reached";
                shown_area(content)->property("flickable").value<QQuickItem *>()->setProperty("contentY", 0);
                run_for(100ms);
                press(shown_item(shown_area(content), QStringLiteral("expand_btn")));
            }
            if (tab)
                press(tab);
        }
        press(shown_item(section_1, QString::fromLatin1(menu)));
    };
    for (const char *menu : {"port", "device", "controller", "tools", "display"})
        every_tab(menu);
    return pictures;
}

} // namespace station_screen
