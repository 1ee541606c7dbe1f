/*
 * Makes the packet graph's model and key types known to QML, once per process: a local static runs
 * the registration on the first call only.
 */
#include "zvstyle_v3/parametergraph/parametergraph_qml.h"

#include "zvstyle_v3/parametergraph/packetgraph.h"

#include <QtQml>

namespace zvstyle_v3::parametergraph {

void register_types()
{
    static const bool done = [] {
        qmlRegisterType<PacketGraph>("zvstyle_v3.parametergraph.templates", 1, 0, "PacketGraphModel");
        // Anonymous: layout files can use the keys a graph hands them but cannot create any.
        qmlRegisterAnonymousType<GraphAxisKey>("zvstyle_v3.parametergraph.templates", 1);
        qmlRegisterModule("zvstyle_v3.parametergraph.templates", 1, 0);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace zvstyle_v3::parametergraph
