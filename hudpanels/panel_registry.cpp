#include "hudpanels/panel_registry.h"

#include <QHash>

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

} // namespace

void register_panel(const QString &class_name, const QString &layout, Maker maker)
{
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
    if (it == entries().constEnd() || !it->maker)
        return {};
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
