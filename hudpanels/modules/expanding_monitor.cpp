/*
 * Runs a monitor of four live graphs (position, velocity, current and a torque graph whose packet
 * can be swapped) for the product on show. MonitorBoxLayout takes product changes and passes them
 * to the graphs that ExpandingMonitor owns, while ExpandingMonitor keeps the size, key and
 * visibility state for the page. All packet switches go through change_graph_packet, which shares
 * one ExtraHeartbeats record of what each graph added to a product's polling. That record must be
 * released before a graph changes packet or product, or the old devices would go on being polled.
 */
#include "hudpanels/modules/expanding_monitor.h"

#include "HC_Core/HS1_hardware.h"
#include "HC_Core/enums/packets.h"
#include "global_settings.h"
#include "hc_logging.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "products/base_products.h"
#include "products/product_class.h"
#include "products/product_type.h"
#include "zvstyle_v3/zvstyle.h"

#include <algorithm>

namespace {

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.expanding_monitor");
    return logger;
}

QString packet_name(PacketID id)
{
    return QString::fromStdString(get_name_of_packet_id(int(id)));
}

// The packet is set before the product is attached. With a null product the graph only knows its
// packet and waits for a later set_new_product. The parent owns the graph.
PacketGraph *make_graph(PacketID packet, HSProduct *product, QObject *parent)
{
    auto *graph = new PacketGraph(parent);
    graph->set_packet(int(packet), packet_name(packet));
    if (product)
        graph->set_new_product(product);
    return graph;
}

bool is_master_arm(const HSProduct *product)
{
    return product && product->kind() == LinkedProduct::Kind::MasterArm;
}

} // namespace

namespace feedback_monitor {

// Membership is decided by comparing addresses, so it relies on the product and the list referring
// to the same class definition object. A null product is not an arm.
bool is_second_line_arm(const HSProduct *product)
{
    if (!product)
        return false;
    const auto classes = ProductType::get_class_definitions({ProductType::HS2_ACTUATOR});
    return std::find(classes.begin(), classes.end(), &product->product_class()) != classes.end();
}

// The list is empty outside factory mode or without settings, so nothing is offered there.
QStringList offered_packet_names()
{
    QStringList names;
    const GlobalSettings *settings = GlobalSettings::instance();
    if (!settings || !settings->factory_mode())
        return names;
    for (const auto &[name, id] : get_list_of_packets())
        names << QString::fromStdString(name);
    return names;
}

// "TORQUE" and the reset text are aliases, tested before the packet table. An unknown name gives
// -1, which callers must treat as no packet.
int packet_for_name(const QString &name)
{
    if (name == QLatin1String("TORQUE") || name == TorqueGraphSwitchable::RESET_TEXT)
        return int(PacketID::TORQUE_OUTPUT);
    for (const auto &[packet, id] : get_list_of_packets())
        if (name == QLatin1String(packet.c_str()))
            return id;
    return -1;
}

// These four packets are never added to the heartbeat by a graph, so releasing a graph never takes
// them away from the product either.
bool is_standard_packet(int packet_id)
{
    return packet_id == int(PacketID::VELOCITY) || packet_id == int(PacketID::CURRENT) ||
           packet_id == int(PacketID::POSITION) || packet_id == int(PacketID::TORQUE_OUTPUT);
}

// Releasing first keeps at most one entry per graph, even when the new packet turns out to need
// none. The active device ids are stored with the entry so that release undoes exactly these
// additions, even if the active set has changed by then.
void ExtraHeartbeats::poll(const PacketGraph *graph, HSProduct *product, int packet_id)
{
    release(graph);
    if (!product || product->removed() || is_standard_packet(packet_id) || packet_id < 0)
        return;
    Entry entry{product, packet_id, product->get_active_device_ids()};
    for (int device : entry.devices)
        product->add_packet_to_heartbeat(device, packet_id);
    entries_[graph] = std::move(entry);
}

// Calling this for a graph without an entry does nothing. A product that is gone or removed is not
// called, but its entry is still dropped.
void ExtraHeartbeats::release(const PacketGraph *graph)
{
    const auto it = entries_.find(graph);
    if (it == entries_.end())
        return;
    if (HSProduct *product = it->second.product; product && !product->removed())
        for (int device : it->second.devices)
            product->remove_packet_from_heartbeat(device, it->second.packet_id);
    entries_.erase(it);
}

void ExtraHeartbeats::release_all()
{
    // Each release erases its entry, so the loop starts again from begin() instead of holding an
    // iterator that has become invalid.
    while (!entries_.empty())
        release(entries_.begin()->first);
}

void change_graph_packet(PacketGraph &graph, const QString &name, ExtraHeartbeats &extras)
{
    // The name is resolved before anything is touched, so an unknown one leaves the graph's
    // callbacks and polling as they were.
    const int packet = packet_for_name(name);
    if (packet < 0) {
        logger()->warn("change_packet(): \"{}\" is no packet; the graph keeps {}", name.toStdString(),
                       graph.parameter_name().toStdString());
        return;
    }
    HSProduct *product = graph.product();
    // The packet this graph added to the product's polling goes with the switch.
    extras.release(&graph);
    // Callbacks come off while the graph still holds its old packet id; the product is attached
    // again only after the new id is set.
    graph.remove_callbacks(graph.product());
    // The aliases get the packet's own name as label: "TORQUE" and the reset text both end up
    // showing the name of TORQUE_OUTPUT.
    graph.set_packet(packet, packet == int(PacketID::TORQUE_OUTPUT) ? packet_name(PacketID::TORQUE_OUTPUT) : name);
    if (product && !product->removed()) {
        graph.set_new_product(product);
        extras.poll(&graph, product, packet);
    }
}

} // namespace feedback_monitor

// --- TorqueGraphSwitchable ---

TorqueGraphSwitchable::TorqueGraphSwitchable(feedback_monitor::ExtraHeartbeats &extras, QObject *parent)
    : QObject(parent), extras_(extras), torque_graph_(make_graph(PacketID::TORQUE_OUTPUT, nullptr, this))
{
}

void TorqueGraphSwitchable::set_packet_names(QStringList names)
{
    if (names == packet_names_)
        return;
    packet_names_ = std::move(names);
    emit packet_names_changed();
}

void TorqueGraphSwitchable::change_packet(const QString &packet_name, QObject *graph)
{
    // A null graph means the torque graph itself; an object of another type is ignored. The
    // spinner text follows the torque graph only.
    auto *target = graph ? qobject_cast<PacketGraph *>(graph) : torque_graph_;
    if (!target)
        return;
    feedback_monitor::change_graph_packet(*target, packet_name, extras_);
    if (target == torque_graph_ && spinner_text_ != packet_name) {
        spinner_text_ = packet_name;
        emit spinner_text_changed();
    }
}

void TorqueGraphSwitchable::reset()
{
    change_packet(RESET_TEXT);
}

// --- ExpandingMonitor ---

ExpandingMonitor::ExpandingMonitor(HSProduct *product, QObject *parent)
    : QObject(parent), pos_graph_(make_graph(PacketID::POSITION, product, this)),
      vel_graph_(make_graph(PacketID::VELOCITY, product, this)),
      current_graph_(make_graph(PacketID::CURRENT, product, this)),
      torque_graph_layout_(new TorqueGraphSwitchable(extras_, this))
{
    // The torque graph was made without a product, so it is attached here, unlike the other three.
    if (product)
        torque_graph()->set_new_product(product);
    set_product_kind(product);
    set_factory_offer();
    if (GlobalSettings *settings = GlobalSettings::instance())
        connect(settings, &GlobalSettings::factory_modeChanged, this, &ExpandingMonitor::set_factory_offer);
}

ExpandingMonitor::~ExpandingMonitor()
{
    // The product can outlive the monitor and would otherwise keep polling the added packets.
    extras_.release_all();
}

// The order is the index used for keys and touches; 3 is the torque graph.
std::array<PacketGraph *, ExpandingMonitor::GRAPHS> ExpandingMonitor::graphs() const
{
    return {pos_graph_, vel_graph_, current_graph_, torque_graph()};
}

void ExpandingMonitor::set_product_kind(HSProduct *product)
{
    const bool morvic = feedback_monitor::is_second_line_arm(product);
    if (morvic != is_morvic_) {
        is_morvic_ = morvic;
        emit is_morvic_changed();
    }
    if (morvic != torque_shown_) {
        torque_shown_ = morvic;
        // The torque key is closed before the graph's change is announced, so listeners never see
        // a key on a hidden graph.
        if (!morvic)
            set_key_shown(3, false);
        emit torque_shown_changed();
    }
}

void ExpandingMonitor::set_factory_offer()
{
    QStringList names = feedback_monitor::offered_packet_names();
    // This passes a copy, so it must come before names is moved from below.
    torque_graph_layout_->set_packet_names(names);
    if (names != packet_names_) {
        packet_names_ = std::move(names);
        emit packet_names_changed();
    }
}

void ExpandingMonitor::change_packet(const QString &packet_name, QObject *graph)
{
    if (auto *target = qobject_cast<PacketGraph *>(graph))
        feedback_monitor::change_graph_packet(*target, packet_name, extras_);
}

int ExpandingMonitor::monitor_height() const
{
    if (hidden_)
        return 0;
    return (expanded_ ? EXPANDED_PANELS : COLLAPSED_PANELS) * zvstyle_v3::sizes().PANEL_HEIGHT;
}

void ExpandingMonitor::toggle_layout(const QString &state)
{
    const bool down = state == QLatin1String("down");
    if (down) {
        // The tall monitor would sit under the settings and factory menus: they close.
        if (HCMainBackgroundWidget *screen = HCMainBackgroundWidget::instance()) {
            screen->hud_settings()->set_button_state(QStringLiteral("normal"));
            screen->hud_factory()->set_button_state(QStringLiteral("normal"));
        }
    }
    if (down == expanded_)
        return;
    expanded_ = down;
    emit expanded_changed();
    emit monitor_height_changed();
}

QVariantList ExpandingMonitor::keys_shown_list() const
{
    QVariantList out;
    for (bool shown : keys_shown_)
        out << shown;
    return out;
}

void ExpandingMonitor::set_key_shown(int graph, bool shown)
{
    if (graph < 0 || graph >= GRAPHS || keys_shown_[size_t(graph)] == shown)
        return;
    keys_shown_[size_t(graph)] = shown;
    emit keys_shown_changed();
}

bool ExpandingMonitor::touch_graph(int index, double width)
{
    // Returns false only for a graph that is absent or not shown. A touch on a graph too narrow
    // for its key still returns true.
    if (index < 0 || index >= GRAPHS || (index == 3 && !torque_shown_))
        return false;
    if (key_shown(index))
        set_key_shown(index, false);
    else if (width > KEY_WIDTH_PANELS * zvstyle_v3::sizes().PANEL_WIDTH)
        set_key_shown(index, true);
    return true;
}

void ExpandingMonitor::check_key_widths(const QVariantList &widths)
{
    const double least = KEY_WIDTH_PANELS * zvstyle_v3::sizes().PANEL_WIDTH;
    // Keys are only closed here, never opened. A width exactly at the limit keeps an open key, yet
    // touch_graph would not open one there, since it needs more than the limit.
    for (int i = 0; i < std::min<int>(GRAPHS, int(widths.size())); ++i)
        if (widths[i].toDouble() < least)
            set_key_shown(i, false);
}

void ExpandingMonitor::check_width(double width)
{
    const bool hide = width < zvstyle_v3::sizes().PANEL_WIDTH;
    if (hide == hidden_)
        return;
    hidden_ = hide;
    emit hidden_changed();
    emit monitor_height_changed();
}

void feedback_monitor::follow_on_screen(PacketGraph *graph, QObject *context, std::function<HSProduct *()> product)
{
    // The product is asked for each time the graph comes on screen, not when connecting, so the
    // graph picks up the current one. The connection ends with the context object.
    QObject::connect(graph, &PacketGraph::on_screen_changed, context, [graph, product = std::move(product)] {
        HSProduct *p = graph->on_screen() ? product() : nullptr;
        if (p && !p->removed() && dynamic_cast<ProductArm *>(p))
            graph->set_new_product(p);
    });
}

// --- MonitorBoxLayout ---

MonitorBoxLayout *MonitorBoxLayout::instance = nullptr;

MonitorBoxLayout::MonitorBoxLayout(HSProduct *product, QObject *parent)
    : QObject(parent), product_(product), graphs_(new ExpandingMonitor(product, this))
{
    instance = this;
    for (PacketGraph *graph : graphs_->graphs())
        feedback_monitor::follow_on_screen(graph, this, [this]() -> HSProduct * { return removed_ ? nullptr : product_.data(); });
}

MonitorBoxLayout::~MonitorBoxLayout()
{
    remove_instance();
}

void MonitorBoxLayout::set_product(QObject *object)
{
    auto *product = qobject_cast<HSProduct *>(object);
    // A repeated product or a master arm leaves the graphs as they are. Null passes this test and
    // goes on to stop the polling.
    if (removed_ || (product && product == product_.data()) || is_master_arm(product))
        return;
    product_ = product;
    graphs_->set_product_kind(product);
    auto &extras = graphs_->extras();
    if (!product || !dynamic_cast<ProductArm *>(product)) {
        // The graphs keep their last product but poll it no more.
        extras.release_all();
        for (PacketGraph *graph : graphs_->graphs())
            graph->remove_callbacks(graph->product());
        return;
    }
    for (PacketGraph *graph : graphs_->graphs()) {
        extras.release(graph);
        graph->set_new_product(product);
        // A graph keeps its chosen packet across products: a non-standard one is added to the new
        // arm's heartbeat, a standard one adds nothing.
        extras.poll(graph, product, graph->packet_id());
    }
}

void MonitorBoxLayout::run_pause_graphs(bool run)
{
    for (PacketGraph *graph : graphs_->graphs())
        graph->set_pause_graph(!run);
}

void MonitorBoxLayout::remove_instance()
{
    // A newer monitor may have taken over the pointer, so it is cleared only if it is still this
    // one. The removed_ flag lets the destructor call this again without removing the graphs
    // twice.
    if (instance == this)
        instance = nullptr;
    if (removed_)
        return;
    removed_ = true;
    graphs_->extras().release_all();
    for (PacketGraph *graph : graphs_->graphs())
        graph->remove_graph();
}

std::unique_ptr<FeedbackMonitor> MonitorBoxLayout::make(QObject *product)
{
    // An object that is not a product casts to null and gives a monitor without one.
    return std::make_unique<MonitorBoxLayout>(qobject_cast<HSProduct *>(product));
}
