#pragma once
// Panels that menus open, by class name. A panel's part registers how to make it (its controller
// and the layout file that draws it); a menu item names the class and makes it on first press.
// A class nobody registered yet gives no panel: its item is there and shows nothing, and the
// first attempt logs a warning naming the class.
#include "hudpanels/menu_model.h"

#include <QString>
#include <QVariantList>
#include <functional>

namespace panel_registry {

// args are the panel's construction arguments (a connection, a product, the list that holds it ...).
using Maker = std::function<QObject *(const QVariantList &args)>;

void register_panel(const QString &class_name, const QString &layout, Maker maker);
void unregister_panel(const QString &class_name);
bool is_registered(const QString &class_name);
// The panel, or nothing when the class is unknown or its maker gave nothing.
MenuPanel make_panel(const QString &class_name, const QVariantList &args = {});
// An item creator that makes the class with these arguments.
MenuItem::Creator creator(const QString &class_name, QVariantList args = {});

} // namespace panel_registry
