#pragma once
// The live strip chart of one packet type for every active device of one product: the last
// DATA_PLOT_SIZE time steps of one line per device, a value axis scaled to what was seen, and one
// key (name, value, unit) per device. The chart model is plain C++ (tested without a display);
// PacketGraph.qml draws it on a ChartView, whose series take their points in one batch per redraw.
//
// The graph's own timers (time axis, following the product, asking for device types) and its
// heartbeat callbacks live and die with it: a graph destroyed without remove_graph still takes
// its callbacks off the product, and nothing it started keeps running.
#include "products/hs_product.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QValueAxis>
#include <QXYSeries>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

class PacketPrototype;

class GraphAxisKey;

inline constexpr int DATA_PLOT_SIZE = 50;

// One line of the chart: the points it holds and the series that draws it (none without a display).
struct GraphPlot {
    QColor color;
    double width = 1.0;
    bool smooth = false; // drawn antialiased (the origin line)
    bool in_graph = true;
    std::deque<QPointF> points;
    QPointer<QXYSeries> series;
};

class PacketGraph : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString parameter_name READ parameter_name NOTIFY parameter_name_changed)
    Q_PROPERTY(double xmin READ xmin NOTIFY axes_changed)
    Q_PROPERTY(double xmax READ xmax NOTIFY axes_changed)
    Q_PROPERTY(double ymin READ ymin NOTIFY axes_changed)
    Q_PROPERTY(double ymax READ ymax NOTIFY axes_changed)
    Q_PROPERTY(int y_ticks_major READ y_ticks_major NOTIFY axes_changed)
    Q_PROPERTY(QList<QObject *> axis_keys READ axis_keys_list NOTIFY plots_rebuilt)
    Q_PROPERTY(int plot_count READ plot_count NOTIFY plots_rebuilt)
    Q_PROPERTY(bool on_screen READ on_screen WRITE set_on_screen NOTIFY on_screen_changed)
    Q_PROPERTY(bool pause_graph READ pause_graph WRITE set_pause_graph NOTIFY pause_graph_changed)
public:
    // The graph's periods; tests shorten them.
    struct Periods {
        std::chrono::milliseconds time_axis{200};
        std::chrono::milliseconds follow{1000};
        std::chrono::milliseconds device_type_recheck{1000};
    };
    static constexpr double HEARTBEAT_FREQUENCY = 5.0;
    // The rescan of the value axis runs when an extreme was not renewed for this many steps.
    static constexpr int RESCAN_AFTER = DATA_PLOT_SIZE + 5;

    explicit PacketGraph(QObject *parent = nullptr);
    ~PacketGraph() override;

    // When set, no graph asks for device types any more.
    static bool stop;

    void set_periods(Periods periods);

    // --- Set-up ---
    void set_packet(const PacketPrototype &packet);
    void set_packet(int packet_id, const QString &name);
    void set_new_product(HSProduct *product);
    void init_graph(const PacketPrototype &packet, HSProduct *product = nullptr);
    void remove_callbacks(HSProduct *product);
    // Pauses, takes the callbacks off the product and never redraws again. The owner takes the
    // drawing off the screen.
    Q_INVOKABLE void remove_graph();

    // --- What happens on every packet and every time step ---
    void create_plots();
    void packet_callback(int device_id, int packet_id, const PacketValue &data);
    void redraw_points();

    // The layout file: it hands over the series it made for each plot, and says when the drawing
    // is on screen.
    Q_INVOKABLE void attach_series(int plot_index, QObject *series);
    Q_INVOKABLE void attach_axes(QObject *x_axis, QObject *y_axis);
    Q_INVOKABLE QColor plot_color(int plot_index) const;
    Q_INVOKABLE double plot_width(int plot_index) const;
    bool on_screen() const { return on_screen_; }
    void set_on_screen(bool on_screen);
    // A key's plot in or out of the graph (its data still arrive).
    void set_plot_in_graph(int plot_index, bool in_graph);

    // --- Fields ---
    HSProduct *product() const { return product_.data(); }
    int packet_id() const { return packet_id_; }
    QString parameter_name() const { return parameter_name_; }
    QString units() const { return units_; }
    const std::vector<GraphPlot> &plots() const { return plots_; }
    // The origin line is the last plot, when there is one.
    const GraphPlot *origin_plot() const;
    const std::vector<std::pair<QString, int>> &name_device_id_map() const { return name_device_id_map_; }
    const std::vector<GraphAxisKey *> &axis_keys() const { return axis_keys_; }
    QList<QObject *> axis_keys_list() const;
    int plot_count() const { return int(plots_.size()); }
    const std::optional<std::vector<int>> &device_ids() const { return device_ids_; }
    const std::vector<std::optional<int>> &device_types() const { return device_types_; }
    int current_x_value() const { return current_x_value_; }
    bool pause_graph() const { return pause_graph_; }
    void set_pause_graph(bool paused);
    bool delete_graph() const { return delete_graph_; }
    bool integrate_input = false;
    const std::vector<double> &totals() const { return totals_; }
    double new_ymax() const { return new_ymax_; }
    double new_ymin() const { return new_ymin_; }
    int ymax_count() const { return ymax_count_; }
    int ymin_count() const { return ymin_count_; }
    bool packet_recently_received() const { return packet_recently_received_; }
    HSProduct *last_product() const { return last_product_.data(); }
    QString last_product_name() const { return last_product_name_; }
    double xmin() const { return xmin_; }
    double xmax() const { return xmax_; }
    double ymin() const { return ymin_; }
    double ymax() const { return ymax_; }
    int y_ticks_major() const { return y_ticks_major_; }
    // Heartbeat registrations the graph holds, on the product it holds them on.
    int registered_callbacks() const { return int(registrations_.size()); }

    // One step of each loop (what the timers run).
    void time_step();
    void follow_step();
    void device_type_step();

signals:
    void parameter_name_changed();
    void axes_changed();
    void plots_rebuilt();
    void on_screen_changed();
    void pause_graph_changed();
    void redrawn();

private:
    struct Registration {
        int device_id;
        HSProduct::CallbackId token;
    };
    void set_product(HSProduct *product);
    void set_parameter_name();
    void start_device_type_check();
    void apply_device_types(const std::vector<std::optional<int>> &types);
    void clear_keys();
    void push_points_to_series();
    // A plot's points as its series draws them: x from the window's start (xmin).
    QList<QPointF> series_points(const GraphPlot &plot) const;
    static bool product_alive(HSProduct *product);
    std::optional<int> device_type_of(int device_id) const;

    Periods periods_;
    QPointer<HSProduct> product_;
    QPointer<HSProduct> registered_on_;
    std::vector<Registration> registrations_;
    int packet_id_ = -1;
    QString packet_name_;
    QString parameter_name_ = QStringLiteral("Parameter");
    QString units_ = QStringLiteral("mm");
    std::vector<GraphPlot> plots_;
    std::vector<std::pair<QString, int>> name_device_id_map_;
    std::vector<GraphAxisKey *> axis_keys_;
    std::optional<std::vector<int>> device_ids_;
    std::vector<std::optional<int>> device_types_;
    int current_x_value_ = 0;
    bool pause_graph_ = false;
    bool delete_graph_ = false;
    std::vector<double> totals_;
    double new_ymax_ = 0;
    double new_ymin_ = 0;
    int ymax_count_ = 0;
    int ymin_count_ = 0;
    bool packet_recently_received_ = true;
    QPointer<HSProduct> last_product_;
    QString last_product_name_;
    double ymin_ = -2, ymax_ = 2, xmin_ = 0, xmax_ = DATA_PLOT_SIZE;
    int y_ticks_major_ = 4;
    bool on_screen_ = false;
    QPointer<QValueAxis> axis_x_;
    QPointer<QValueAxis> axis_y_;
    QTimer time_axis_timer_;
    QTimer follow_timer_;
    QTimer device_type_timer_;
};

// The key of one device's line: its name, last value and unit in the device's colour; pressing
// it takes the line out of the graph or puts it back.
class GraphAxisKey : public QObject {
    Q_OBJECT
    // The value changes at every redraw: it has a signal of its own, so only the value's text is
    // evaluated and laid out again, not the key's button.
    Q_PROPERTY(QString display_value READ display_value NOTIFY value_changed)
    Q_PROPERTY(QString display_units READ display_units NOTIFY value_changed)
    Q_PROPERTY(QString display_name READ display_name NOTIFY changed)
    Q_PROPERTY(QColor axis_color READ axis_color NOTIFY changed)
    Q_PROPERTY(bool key_enabled READ key_enabled NOTIFY changed)
public:
    GraphAxisKey(PacketGraph *graph, int plot, QString name, QString units, QColor color);

    QString display_value() const { return display_value_; }
    QString display_units() const { return display_units_; }
    QString display_name() const { return display_name_; }
    QColor axis_color() const { return axis_color_; }
    bool key_enabled() const { return key_enabled_; }
    int plot() const { return plot_; }
    void set_display_value(const QString &value);
    // The value a packet brought, shown from the next redraw on.
    void set_pending_value(const QString &value);
    void show_pending_value();
    void set_display_units(const QString &units);
    Q_INVOKABLE void toggle_key_enabled();

signals:
    void value_changed();
    void changed();

private:
    PacketGraph *graph_;
    int plot_;
    QString display_value_ = QStringLiteral("0.00");
    std::optional<QString> pending_value_;
    QString display_units_;
    QString display_name_;
    QColor axis_color_;
    bool key_enabled_ = true;
};
