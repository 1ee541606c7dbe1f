// Adding and removing widgets at run time, counting positions the way the station's panels do:
// index 0 is the end of the parent's children (laid out and drawn last), index 1 just before the
// last one, and so on. A removed widget stays alive; whoever made it keeps it.
#pragma once

class QQuickItem;

namespace zvstyle_v3 {

void add_widget(QQuickItem *parent, QQuickItem *child, int index = 0);
void remove_widget(QQuickItem *child);

}  // namespace zvstyle_v3
