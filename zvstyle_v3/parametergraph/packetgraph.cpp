/*
 * Plots one packet type from a product's active devices as scrolling lines and keeps a key with
 * the latest value for each line. set_packet comes first, then set_new_product, which registers
 * heartbeat callbacks, builds plots and keys and asks for device types. packet_callback then turns
 * accepted packets into points at the current time step, while time_step advances that step and
 * lets redraw_points scale the axes, trim old points and feed the series. follow_step rebuilds the
 * graph when the active devices change or a product of the same name replaces a lost one.
 */
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/packetid.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "zvstyle_v3/zvstyle.h"

#include <QValueAxis>
#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The static inside is built on the first call, so no logger is requested during static
// initialisation.
const auto &logger()
{
    static const auto l = getLogger("zvstyle_v3.packetgraph");
    return l;
}

// Device types as check_device_types reports them. ROTARY decides whether an angle packet is
// converted to degrees, LINEAR whether a key shows a millimetre unit.
constexpr int ROTARY = 0;
constexpr int LINEAR = 1;

// A packet without a known unit gets an empty string, which leaves empty brackets in the title.
QString unit_for(int packet_id)
{
    switch (PacketID(packet_id)) {
    case PacketID::POSITION:
    case PacketID::RELATIVE_POSITION:
        return QStringLiteral("°");
    case PacketID::VELOCITY:
        return QStringLiteral("°/s");
    case PacketID::CURRENT:
        return QStringLiteral("mA");
    case PacketID::OPENLOOP:
        return QStringLiteral("%");
    default:
        return QString();
    }
}

// The key's unit for a linear device, where the packet has one.
std::optional<QString> linear_unit_for(int packet_id)
{
    if (packet_id == int(PacketID::VELOCITY))
        return QStringLiteral("mm/s");
    if (packet_id == int(PacketID::POSITION))
        return QStringLiteral("mm");
    return std::nullopt;
}

// Packets whose values arrive in radians from a rotary device; packet_callback converts them to
// degrees to match unit_for.
bool is_angle(int packet_id)
{
    return packet_id == int(PacketID::VELOCITY) || packet_id == int(PacketID::POSITION) ||
           packet_id == int(PacketID::RELATIVE_POSITION);
}

// The number of decimals follows the unrounded value: 12.34 gives "12.3", 1.234 gives "1.23", and
// 9.996 gives "10.00" because it is still below 10.
QString key_text(double value)
{
    return QString::number(value, 'f', std::abs(value) >= 10 ? 1 : 2);
}

} // namespace

bool PacketGraph::stop = false;

PacketGraph::PacketGraph(QObject *parent) : QObject(parent)
{
    time_axis_timer_.setTimerType(Qt::PreciseTimer);
    connect(&time_axis_timer_, &QTimer::timeout, this, &PacketGraph::time_step);
    connect(&follow_timer_, &QTimer::timeout, this, &PacketGraph::follow_step);
    // Single shot, so each recheck has to be asked for again; device_type_step does so only while
    // a type is missing.
    device_type_timer_.setSingleShot(true);
    connect(&device_type_timer_, &QTimer::timeout, this, &PacketGraph::device_type_step);
    set_periods(periods_);
}

PacketGraph::~PacketGraph()
{
    // The product outlives many graphs: what this one registered must not call into freed memory.
    remove_callbacks(registered_on_.data());
    // The keys have no QObject parent, so the graph has to dispose of them itself.
    clear_keys();
}

void PacketGraph::set_periods(Periods periods)
{
    periods_ = periods;
    time_axis_timer_.setInterval(periods_.time_axis);
    follow_timer_.setInterval(periods_.follow);
    device_type_timer_.setInterval(periods_.device_type_recheck);
}

// --- Set-up ---

void PacketGraph::set_packet(const PacketPrototype &packet)
{
    set_packet(int(packet.packet_id), QString::fromStdString(packet.name()));
}

// Call this before set_new_product: the callbacks are registered and removed under packet_id_, and
// the keys copy units_ when they are created.
void PacketGraph::set_packet(int packet_id, const QString &name)
{
    packet_id_ = packet_id;
    packet_name_ = name;
    units_ = unit_for(packet_id);
    set_parameter_name();
}

void PacketGraph::set_parameter_name()
{
    // integrate_input is read only here for the title, so it must be set before set_packet for the
    // title to mention it.
    QString title = packet_name_;
    if (integrate_input)
        title += QStringLiteral(" integrating ");
    parameter_name_ = title + QStringLiteral(" (") + units_ + QStringLiteral(")");
    emit parameter_name_changed();
}

// A null product leaves last_product_ and its name as they were, so follow_step can still return
// to that product; the empty device_ids_ makes it rebuild when it does.
void PacketGraph::set_product(HSProduct *product)
{
    product_ = product;
    device_ids_.reset();
    if (product) {
        device_ids_ = product->get_active_device_ids();
        last_product_ = product;
        last_product_name_ = product->name.get().value_or(QString());
    }
}

void PacketGraph::set_new_product(HSProduct *product)
{
    // The old registrations go first, while registered_on_ still names the product that holds
    // them.
    remove_callbacks(registered_on_.data());
    set_product(product);
    // With the types cleared, packet_callback drops packets until at least one device type is
    // known again.
    device_types_.clear();
    totals_.clear();
    if (product && packet_id_ >= 0) {
        const QPointer<PacketGraph> self(this);
        const auto ids = *device_ids_;
        // Same limit as in create_plots, so no device is registered beyond those that get a colour
        // and a line.
        const size_t plotted = std::min<size_t>(ids.size(), size_t(zvstyle_v3::AXIS_DEVICE_COLORS().size()));
        for (size_t i = 0; i < plotted; ++i) {
            const int id = ids[i];
            const auto token = product->add_heartbeat_callback(
                id, packet_id_,
                [self](int d, int p, const PacketValue &v) {
                    // The callback is held by the product, so it checks the guarded pointer in
                    // case the graph has been destroyed.
                    if (self)
                        self->packet_callback(d, p, v);
                },
                HEARTBEAT_FREQUENCY);
            registrations_.push_back({id, token});
        }
        registered_on_ = product;
    }
    // The keys must exist before the type check, which may change their units straight away.
    create_plots();
    start_device_type_check();
    // One total per device of the product, active or not, because packet_callback looks up the
    // slot in product->device_ids.
    if (product)
        totals_.assign(product->device_ids.size(), 0.0);
}

void PacketGraph::init_graph(const PacketPrototype &packet, HSProduct *product)
{
    set_packet(packet);
    // Without a product the graph keeps the one it has, along with its plots.
    if (product)
        set_new_product(product);
    // Lets the next redraw run without waiting for a packet, so the axes and origin line are drawn
    // at once.
    packet_recently_received_ = true;
}

void PacketGraph::remove_callbacks(HSProduct *product)
{
    // Only the product that holds the registrations can release them; a call with another living
    // product leaves them in place.
    if (!product || product != registered_on_.data()) {
        // Registrations on a product that is gone went with it.
        if (!registered_on_)
            registrations_.clear();
        return;
    }
    for (const auto &r : registrations_)
        product->remove_heartbeat_callback(r.device_id, packet_id_, r.token);
    registrations_.clear();
    registered_on_.clear();
}

void PacketGraph::remove_graph()
{
    set_pause_graph(true);
    // Nothing sets this back, so set_on_screen can no longer start the timers and packet_callback
    // ignores whatever still arrives.
    delete_graph_ = true;
    remove_callbacks(registered_on_.data());
    time_axis_timer_.stop();
    follow_timer_.stop();
    device_type_timer_.stop();
}

// --- Plots ---

void PacketGraph::clear_keys()
{
    // Deleted later rather than at once, as the layout may still be using these keys until
    // plots_rebuilt tells it to read the new list.
    for (GraphAxisKey *k : axis_keys_)
        k->deleteLater();
    axis_keys_.clear();
}

// Starts from empty lines: collected points, attached series and hidden states are dropped, so the
// layout has to attach its series again after plots_rebuilt.
void PacketGraph::create_plots()
{
    plots_.clear();
    name_device_id_map_.clear();
    clear_keys();
    const QList<QColor> colors = zvstyle_v3::AXIS_DEVICE_COLORS();
    const std::vector<int> ids = product_ ? product_->get_active_device_ids() : std::vector<int>{};
    const int count = std::min(int(ids.size()), int(colors.size()));
    for (int i = 0; i < count; ++i) {
        GraphPlot p;
        p.color = colors[i];
        p.width = 1.01;
        // The line starts at zero at the current time step, so it never has an empty point list
        // and its first packet already has something to connect to.
        p.points.push_back(QPointF(current_x_value_, 0));
        plots_.push_back(std::move(p));
        // Devices are named by position, not id: active ids 3 and 7 become A and B.
        const QString name = QString(QChar('A' + i));
        name_device_id_map_.emplace_back(name, ids[size_t(i)]);
    }
    // Always added last, even without devices; redraw_points relies on this when it counts the
    // device lines as size minus one.
    GraphPlot origin;
    origin.color = zvstyle_v3::colors::LIGHT_GRAY;
    origin.smooth = true;
    origin.points.push_back(QPointF(0, 0));
    plots_.push_back(std::move(origin));
    for (int i = 0; i < count; ++i)
        axis_keys_.push_back(new GraphAxisKey(this, i, name_device_id_map_[size_t(i)].first, units_, colors[i]));
    emit plots_rebuilt();
}

const GraphPlot *PacketGraph::origin_plot() const
{
    return plots_.empty() ? nullptr : &plots_.back();
}

QList<QObject *> PacketGraph::axis_keys_list() const
{
    QList<QObject *> out;
    for (GraphAxisKey *k : axis_keys_)
        out.append(k);
    return out;
}

// Types are matched to devices by position: with ids {3, 7} and types {0, 1}, device 7 has index 1
// and so type 1. An unknown device, or a type list that is too short, gives no value.
std::optional<int> PacketGraph::device_type_of(int device_id) const
{
    if (!device_ids_)
        return std::nullopt;
    const auto it = std::find(device_ids_->begin(), device_ids_->end(), device_id);
    const size_t index = size_t(it - device_ids_->begin());
    if (it == device_ids_->end() || index >= device_types_.size())
        return std::nullopt;
    return device_types_[index];
}

void PacketGraph::packet_callback(int device_id, int packet_id, const PacketValue &data)
{
    Q_UNUSED(packet_id);
    if (!on_screen_ || delete_graph_)
        return;
    // One known type is enough to start drawing; a device whose own type is still missing then has
    // its angle values plotted unconverted.
    const bool types_known = std::any_of(device_types_.begin(), device_types_.end(),
                                         [](const std::optional<int> &t) { return t.has_value(); });
    if (!types_known || !product_)
        return;
    const auto active = product_->get_active_device_ids();
    if (std::find(active.begin(), active.end(), device_id) == active.end())
        return;
    // Set before the pause check, so a packet that came during a pause still triggers a redraw
    // once the graph resumes.
    packet_recently_received_ = true;
    if (pause_graph_)
        return;
    const auto entry = std::find_if(name_device_id_map_.begin(), name_device_id_map_.end(),
                                    [&](const auto &e) { return e.second == device_id; });
    if (entry == name_device_id_map_.end())
        return;
    const size_t index = size_t(entry - name_device_id_map_.begin());
    if (index >= axis_keys_.size() || index >= plots_.size())
        return;
    // A board's packet without a number (none, raw bytes) or with a non-finite one is not drawn:
    // one NaN would blank the line and the axis would never scale again.
    if (data.is_none() || data.is_bytes())
        return;
    // Only the first number of a packet is plotted.
    const std::vector<double> values = data.to_doubles();
    if (values.empty() || !std::isfinite(values.front()))
        return;
    double value = values.front();
    // A rotary value of pi/2 becomes 90. A linear device's value is plotted as received, and an
    // open-loop value of 0.25 becomes 25 to match the percent unit.
    if (is_angle(packet_id_) && device_type_of(device_id) == ROTARY)
        value = value * 180.0 / std::numbers::pi;
    else if (packet_id_ == int(PacketID::OPENLOOP))
        value *= 100.0;
    // A running sum of the converted values, not weighted by time: 2, 3 and -1 plot as 2, 5 and 4.
    // Packets dropped above, for instance during a pause, do not add to it.
    if (integrate_input) {
        const auto pos = std::find(product_->device_ids.begin(), product_->device_ids.end(), device_id);
        const size_t slot = size_t(pos - product_->device_ids.begin());
        if (slot < totals_.size()) {
            totals_[slot] += value;
            value = totals_[slot];
        }
    }
    // One point per time step: a packet within the same step replaces the step's value, so a line
    // holds about one window of points however often its packet comes.
    auto &points = plots_[index].points;
    // The size check protects the zero point that create_plots put in: a first packet within that
    // same step is appended after it instead of replacing it.
    if (points.size() > 1 && points.back().x() == current_x_value_)
        points.back().setY(value);
    else
        points.push_back(QPointF(current_x_value_, value));
    // Shown at the next redraw: a key's text changing at the packet rate would cost a relayout per
    // packet and could not be read anyway.
    axis_keys_[index]->set_pending_value(key_text(value));
}

void PacketGraph::redraw_points()
{
    // Counted before the early return, so the counters measure time steps, not redraws. An extreme
    // not renewed for 56 steps triggers the rescan, about 11 seconds at the default period.
    ++ymax_count_;
    ++ymin_count_;
    if (pause_graph_ || !packet_recently_received_ || plots_.empty())
        return;
    const size_t lines = plots_.size() - 1; // the last plot is the origin line
    double x_max = DATA_PLOT_SIZE;
    for (const GraphPlot &p : plots_)
        if (&p != &plots_.back() && !p.points.empty())
            x_max = std::max(x_max, p.points.back().x());
    // The loop above skips the last plot; without devices that origin line is also the front one
    // and is taken into account here.
    if (!plots_.front().points.empty())
        x_max = std::max(x_max, plots_.front().points.back().x());

    for (size_t i = 0; i < lines; ++i) {
        if (plots_[i].points.empty())
            continue;
        // Only the newest point needs checking, as older ones were compared in earlier redraws. An
        // equal value also renews the extreme, so a steady signal does not cause rescans.
        const double last = plots_[i].points.back().y();
        if (!std::isfinite(last))
            continue;
        if (last >= new_ymax_) {
            new_ymax_ = last;
            ymax_count_ = 0;
        }
        if (last <= new_ymin_) {
            new_ymin_ = last;
            ymin_count_ = 0;
        }
    }
    // The running extremes only ever grow, so an old peak would keep the axis stretched after
    // leaving the window. The rescan starts from zero and finds the extremes among the points
    // still held, in all device lines.
    if (ymax_count_ > RESCAN_AFTER || ymin_count_ > RESCAN_AFTER) {
        new_ymax_ = 0;
        new_ymin_ = 0;
        for (size_t i = 0; i < lines; ++i) {
            int count = 0;
            for (const QPointF &pt : plots_[i].points) {
                ++count;
                const double y = pt.y();
                if (!std::isfinite(y))
                    continue;
                if (y > 0 && y >= new_ymax_) {
                    new_ymax_ = y;
                    ymax_count_ = count;
                }
                if (y < 0 && y <= new_ymin_) {
                    new_ymin_ = y;
                    ymin_count_ = count;
                }
            }
        }
    }
    // The axis always includes 0 to 1, so its range cannot collapse when the values are flat or
    // missing.
    const double top = std::max(new_ymax_, 1.0);
    const double bottom = std::min(new_ymin_, 0.0);
    const double x_min = std::max(x_max - DATA_PLOT_SIZE, 0.0);
    for (size_t i = 0; i < lines; ++i) {
        auto &pts = plots_[i].points;
        // Looks at the second point so that one point left of the window remains and the line
        // enters from the edge. With x_min 10 and points at 8, 9 and 10, only 8 is removed. The
        // last point of a line is never removed.
        while (pts.size() > 1 && pts[1].x() < x_min)
            pts.pop_front();
    }
    // Rounded outwards to whole numbers, so small changes leave the axis alone: extremes 3.2 and
    // -0.5 give a range of -1 to 4.
    ymax_ = std::ceil(top);
    ymin_ = std::floor(bottom);
    xmin_ = x_min;
    // Until time step 50 is passed the window stays at 0 to 50 and the lines grow from the left;
    // afterwards it moves with the newest point.
    if (x_max > DATA_PLOT_SIZE)
        xmax_ = x_max;
    for (GraphAxisKey *k : axis_keys_)
        k->show_pending_value();
    // The ranges first, each in one call: every range change lays out every series again. The
    // time axis draws nothing (no labels, grid or line), so the series are drawn from the window's
    // start: its range stays put while the window moves, and a time step lays each series out once.
    if (axis_x_)
        axis_x_->setRange(0, xmax_ - xmin_);
    if (axis_y_)
        axis_y_->setRange(ymin_, ymax_);
    // One stroke draws both axes: down and up the left edge, back to zero, then along the zero
    // line to the right. It needs the new ranges, so it comes after them and before the points are
    // pushed.
    plots_.back().points = {QPointF(xmin_, 0), QPointF(xmin_, ymin_), QPointF(xmin_, ymax_), QPointF(xmin_, 0),
                            QPointF(xmax_, 0)};
    // One tick per whole unit: a range of -2 to 3 gives 5.
    y_ticks_major_ = int(ymax_ - ymin_);
    // Without new packets the following steps return early and the chart is left as it is.
    packet_recently_received_ = false;
    push_points_to_series();
    emit axes_changed();
    emit redrawn();
}

// With xmin_ at 10, a point at x 60 is drawn at 50, and the one kept at 9 is drawn at -1, just
// outside the axis.
QList<QPointF> PacketGraph::series_points(const GraphPlot &plot) const
{
    QList<QPointF> out;
    out.reserve(qsizetype(plot.points.size()));
    for (const QPointF &p : plot.points)
        out.append(QPointF(p.x() - xmin_, p.y()));
    return out;
}

void PacketGraph::push_points_to_series()
{
    for (GraphPlot &p : plots_) {
        if (!p.series)
            continue;
        // One batch per line: the chart repaints once instead of once per point. A line drawn
        // as it stands (the origin line while the value axis keeps its range) is left alone.
        QList<QPointF> points = series_points(p);
        if (points != p.series->points())
            p.series->replace(points);
    }
}

void PacketGraph::attach_series(int plot_index, QObject *series)
{
    if (plot_index < 0 || plot_index >= int(plots_.size()))
        return;
    GraphPlot &p = plots_[size_t(plot_index)];
    // An object that is not an XY series leaves the plot without one, and its points are still
    // collected.
    p.series = qobject_cast<QXYSeries *>(series);
    if (p.series) {
        // A series attached late gets the points collected so far and the visibility its key has
        // already chosen.
        p.series->replace(series_points(p));
        p.series->setVisible(p.in_graph);
    }
}

void PacketGraph::attach_axes(QObject *x_axis, QObject *y_axis)
{
    axis_x_ = qobject_cast<QValueAxis *>(x_axis);
    axis_y_ = qobject_cast<QValueAxis *>(y_axis);
    // The axes take the current ranges at once, since the next redraw may wait for a packet.
    if (axis_x_)
        axis_x_->setRange(0, xmax_ - xmin_);
    if (axis_y_)
        axis_y_->setRange(ymin_, ymax_);
}

QColor PacketGraph::plot_color(int plot_index) const
{
    return plot_index >= 0 && plot_index < int(plots_.size()) ? plots_[size_t(plot_index)].color : QColor();
}

double PacketGraph::plot_width(int plot_index) const
{
    return plot_index >= 0 && plot_index < int(plots_.size()) ? plots_[size_t(plot_index)].width : 1.0;
}

// Hiding a line affects only its series: its points are still collected and still count towards
// the value axis.
void PacketGraph::set_plot_in_graph(int plot_index, bool in_graph)
{
    if (plot_index < 0 || plot_index >= int(plots_.size()))
        return;
    GraphPlot &p = plots_[size_t(plot_index)];
    p.in_graph = in_graph;
    if (p.series)
        p.series->setVisible(in_graph);
}

// Time steps go on during a pause while packets are not stored, so after resuming the line runs
// straight across the gap, for example from step 20 to step 30.
void PacketGraph::set_pause_graph(bool paused)
{
    if (pause_graph_ == paused)
        return;
    pause_graph_ = paused;
    emit pause_graph_changed();
}

// --- Loops ---

void PacketGraph::set_on_screen(bool on_screen)
{
    if (on_screen_ == on_screen)
        return;
    on_screen_ = on_screen;
    // Following resumes after the next set_new_product.
    last_product_.clear();
    last_product_name_.clear();
    // Off screen the time step stands still and packet_callback drops packets, so the line
    // continues from the same x when the graph is shown again.
    if (on_screen_ && !delete_graph_) {
        time_axis_timer_.start();
        follow_timer_.start();
    } else {
        time_axis_timer_.stop();
        follow_timer_.stop();
    }
    emit on_screen_changed();
}

void PacketGraph::time_step()
{
    if (delete_graph_) {
        time_axis_timer_.stop();
        return;
    }
    // Advanced before the redraw: the packets of the past step share the old x, and those that
    // follow begin a new point.
    ++current_x_value_;
    redraw_points();
}

// A product object can outlive its use, so existing is not enough: it must also not be marked
// removed and must still be in the list of instances.
bool PacketGraph::product_alive(HSProduct *product)
{
    if (!product || product->removed())
        return false;
    const auto &all = HSProduct::instances();
    return std::find(all.begin(), all.end(), product) != all.end();
}

void PacketGraph::follow_step()
{
    if (delete_graph_) {
        follow_timer_.stop();
        return;
    }
    if (product_alive(last_product_.data())) {
        HSProduct *followed = last_product_.data();
        // A rebuild discards the collected points, so it happens only when the active ids really
        // differ or were never read.
        if (!device_ids_ || followed->get_active_device_ids() != *device_ids_)
            set_new_product(followed);
        return;
    }
    if (!last_product_name_.isEmpty()) {
        if (HSProduct *replacement = HSProduct::get_product_with_name(last_product_name_)) {
            set_new_product(replacement);
            return;
        }
    }
    // No product to follow: the lines stay as they were, and the remembered name, if there is one,
    // is looked up again on the next tick.
    if (product_) {
        remove_callbacks(registered_on_.data());
        product_.clear();
    }
}

void PacketGraph::start_device_type_check()
{
    // Cancels a recheck still pending for the previous product.
    device_type_timer_.stop();
    if (stop || !product_alive(product_.data()))
        return;
    try {
        apply_device_types(product_->check_device_types());
    } catch (const std::exception &e) {
        logger()->error("Cannot ask {} for its device types: {}",
                        product_->name.get().value_or(QString()).toStdString(), e.what());
        // After an exception no recheck is scheduled; the next set_new_product asks again.
        return;
    }
    device_type_timer_.start();
}

void PacketGraph::device_type_step()
{
    if (stop || delete_graph_ || !product_alive(product_.data()))
        return;
    std::vector<std::optional<int>> types;
    try {
        // An arm answers from what its boards told it; asking again only where a type is missing.
        if (auto *arm = qobject_cast<ProductArm *>(product_.data()))
            types = arm->device_types();
        else
            types = product_->check_device_types();
        // An empty list counts as unknown, just like a list with a missing entry.
        const bool unknown =
            types.empty() || std::any_of(types.begin(), types.end(), [](const auto &t) { return !t.has_value(); });
        if (unknown && qobject_cast<ProductArm *>(product_.data()))
            types = product_->check_device_types();
        apply_device_types(types);
        // Decided by the first answer, so an arm that has just been asked again gets one more step
        // to confirm its types.
        if (unknown)
            device_type_timer_.start();
    } catch (const std::exception &e) {
        logger()->error("Cannot ask {} for its device types: {}",
                        product_->name.get().value_or(QString()).toStdString(), e.what());
    }
}

void PacketGraph::apply_device_types(const std::vector<std::optional<int>> &types)
{
    // Stored for every packet type, because packet_callback needs the types even where no linear
    // unit applies.
    device_types_ = types;
    const auto unit = linear_unit_for(packet_id_);
    if (!unit)
        return;
    for (size_t i = 0; i < name_device_id_map_.size() && i < axis_keys_.size(); ++i)
        if (device_type_of(name_device_id_map_[i].second) == LINEAR)
            axis_keys_[i]->set_display_units(*unit);
}

// --- Keys ---

GraphAxisKey::GraphAxisKey(PacketGraph *graph, int plot, QString name, QString units, QColor color)
    : graph_(graph), plot_(plot), display_units_(std::move(units)), display_name_(std::move(name)),
      axis_color_(std::move(color))
{
}

void GraphAxisKey::set_display_value(const QString &value)
{
    if (display_value_ == value)
        return;
    display_value_ = value;
    emit value_changed();
}

// Several packets within one time step overwrite each other here, and only the last is shown.
void GraphAxisKey::set_pending_value(const QString &value)
{
    pending_value_ = value;
}

void GraphAxisKey::show_pending_value()
{
    // Empty when this device sent nothing since the last redraw; the key then keeps its old text,
    // though another device caused the redraw.
    if (pending_value_) {
        set_display_value(*pending_value_);
        pending_value_.reset();
    }
}

void GraphAxisKey::set_display_units(const QString &units)
{
    if (display_units_ == units)
        return;
    display_units_ = units;
    emit value_changed();
}

void GraphAxisKey::toggle_key_enabled()
{
    key_enabled_ = !key_enabled_;
    // plot_ is this key's position in the graph's plots, which holds because a rebuild replaces
    // keys and plots together.
    if (graph_)
        graph_->set_plot_in_graph(plot_, key_enabled_);
    emit changed();
}
