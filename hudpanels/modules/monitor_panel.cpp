/*
 * Binds three packet graphs to one product and keeps the newest panel reachable. The constructor
 * builds the graphs, records itself, sets the product, then hands each graph to feedback_monitor
 * with a callback. That callback reads product_ when called, so a later set_product needs no new
 * registration.
 */
#include "hudpanels/modules/monitor_panel.h"

#include "HC_Core/HS1_hardware.h"
#include "hudpanels/modules/expanding_monitor.h"
#include "HC_Core/enums/packets.h"

namespace {
// Becomes null when the panel it points to is destroyed; an older panel still alive does not take
// its place.
QPointer<MonitorPanel> g_instance;

PacketGraph *graph_of(PacketID packet, QObject *parent)
{
    auto *graph = new PacketGraph(parent);
    graph->set_packet(int(packet), QString::fromStdString(get_name_of_packet_id(int(packet))));
    return graph;
}
} // namespace

MonitorPanel::MonitorPanel(HSProduct *product, QObject *parent)
    : QObject(parent), pos_graph_(graph_of(PacketID::POSITION, this)), vel_graph_(graph_of(PacketID::VELOCITY, this)),
      current_graph_(graph_of(PacketID::CURRENT, this))
{
    g_instance = this;
    set_product(product);
    for (PacketGraph *graph : {pos_graph_, vel_graph_, current_graph_})
        feedback_monitor::follow_on_screen(graph, this, [this] { return product_.data(); });
}

MonitorPanel::~MonitorPanel()
{
    for (PacketGraph *graph : {pos_graph_, vel_graph_, current_graph_})
        graph->remove_graph();
}

MonitorPanel *MonitorPanel::get_instance()
{
    return g_instance.data();
}

void MonitorPanel::set_product(HSProduct *product)
{
    product_ = product;
    for (PacketGraph *graph : {pos_graph_, vel_graph_, current_graph_}) {
        if (product)
            graph->set_new_product(product);
        else
            graph->remove_callbacks(graph->product());
    }
}
