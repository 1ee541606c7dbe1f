/*
 * Maps class names to a layout file and a maker, and turns a name into a panel when a menu asks
 * for it. The lookup happens at that moment, so a menu item may be built before its panel's class
 * is registered. The tables are shared by the whole process and have no lock.
 */
#include "hudpanels/panel_registry.h"

#include "hc_logging.h"

#include <QHash>
#include <QSet>

namespace panel_registry {
namespace {

struct Entry {
    QString layout;
    Maker maker;
};

QHash<QString, Entry> &entries()
{
    static QHash<QString, Entry> table;
    return table;
}

// Classes already reported as missing: a menu pressed again and again says it once.
QSet<QString> &reported_missing()
{
    static QSet<QString> reported;
    return reported;
}

} // namespace

void register_panel(const QString &class_name, const QString &layout, Maker maker)
{
    // Registering a name again replaces its earlier layout and maker.
    entries().insert(class_name, Entry{layout, std::move(maker)});
}

void unregister_panel(const QString &class_name)
{
    entries().remove(class_name);
}

bool is_registered(const QString &class_name)
{
    return entries().contains(class_name);
}

MenuPanel make_panel(const QString &class_name, const QVariantList &args)
{
    const auto it = entries().constFind(class_name);
    if (it == entries().constEnd() || !it->maker) {
        if (!reported_missing().contains(class_name)) {
            reported_missing().insert(class_name);
            getLogger("hudpanels.panel_registry")
                ->warn("make_panel(): no panel of class {} is built into this station; its menu item opens nothing",
                          class_name.toStdString());
        }
        return {};
    }
    // A maker that returns null gives an empty panel without a warning, unlike an unknown class.
    QObject *made = it->maker(args);
    if (!made)
        return {};
    return MenuPanel{made, it->layout};
}

MenuItem::Creator creator(const QString &class_name, QVariantList args)
{
    return [class_name, args = std::move(args)] { return make_panel(class_name, args); };
}

} // namespace panel_registry
