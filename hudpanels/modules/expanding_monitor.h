#pragma once
// The feedback monitor: the strip of live graphs under the main screen that follows the selected
// arm (position, velocity and current of its joints, and for second-line arms a fourth graph of
// torque output, or in factory mode any packet). Collapsed it shows bare graphs side by side;
// expanded it stacks them; a touch on a graph shows or hides its key.
#include "hudpanels/main_screen_services.h"
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <functional>
#include <map>
#include <vector>

class HSProduct;

namespace feedback_monitor {
// A second-line arm (its class is one of the HS2_ACTUATOR types).
bool is_second_line_arm(const HSProduct *product);
// Every packet name of the packet table in factory mode, else none.
QStringList offered_packet_names();
// The packet a chooser name stands for: "TORQUE" and "FORCE/TORQUE" are TORQUE_OUTPUT; -1 when
// the name is no packet.
int packet_for_name(const QString &name);
// The packets every arm's graphs poll anyway.
bool is_standard_packet(int packet_id);

// Packets that graphs added to products' heartbeats themselves: each is taken out again when its
// graph changes packet or product, or ends, so no product is left polling what nobody plots.
class ExtraHeartbeats {
public:
    ~ExtraHeartbeats() { release_all(); }
    // The graph's packet is polled on the product's active devices (nothing for a standard one).
    void poll(const PacketGraph *graph, HSProduct *product, int packet_id);
    void release(const PacketGraph *graph);
    void release_all();

private:
    struct Entry {
        QPointer<HSProduct> product;
        int packet_id;
        std::vector<int> devices;
    };
    std::map<const PacketGraph *, Entry> entries_;
};

// Switches a graph to another packet and rebuilds it for its product.
void change_graph_packet(PacketGraph &graph, const QString &packet_name, ExtraHeartbeats &extras);
// A graph put on screen forgets the product it follows and would drop it a second later: each time
// it comes on screen it is set to `product()` again, when that gives an arm.
void follow_on_screen(PacketGraph *graph, QObject *context, std::function<HSProduct *()> product);
} // namespace feedback_monitor

// The fourth graph with its packet chooser.
class TorqueGraphSwitchable : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *torque_graph READ torque_graph_object CONSTANT)
    Q_PROPERTY(QStringList packet_names READ packet_names NOTIFY packet_names_changed)
    Q_PROPERTY(QString spinner_text READ spinner_text NOTIFY spinner_text_changed)
public:
    static inline const QString RESET_TEXT = QStringLiteral("FORCE/TORQUE");

    TorqueGraphSwitchable(feedback_monitor::ExtraHeartbeats &extras, QObject *parent = nullptr);

    PacketGraph *torque_graph() const { return torque_graph_; }
    QObject *torque_graph_object() const { return torque_graph_; }
    QStringList packet_names() const { return packet_names_; }
    void set_packet_names(QStringList names);
    QString spinner_text() const { return spinner_text_; }

    // The chooser's choice (the graph argument is this one's graph when left out).
    Q_INVOKABLE void change_packet(const QString &packet_name, QObject *graph = nullptr);
    Q_INVOKABLE void reset();

signals:
    void packet_names_changed();
    void spinner_text_changed();

private:
    feedback_monitor::ExtraHeartbeats &extras_;
    PacketGraph *torque_graph_;
    QStringList packet_names_;
    QString spinner_text_ = RESET_TEXT;
};

class ExpandingMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *pos_graph READ pos_graph_object CONSTANT)
    Q_PROPERTY(QObject *vel_graph READ vel_graph_object CONSTANT)
    Q_PROPERTY(QObject *current_graph READ current_graph_object CONSTANT)
    Q_PROPERTY(QObject *torque_graph_layout READ torque_graph_layout_object CONSTANT)
    Q_PROPERTY(bool is_morvic READ is_morvic NOTIFY is_morvic_changed)
    Q_PROPERTY(bool torque_shown READ torque_shown NOTIFY torque_shown_changed)
    Q_PROPERTY(QStringList packet_names READ packet_names NOTIFY packet_names_changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expanded_changed)
    Q_PROPERTY(QVariantList keys_shown READ keys_shown_list NOTIFY keys_shown_changed)
    Q_PROPERTY(bool hidden READ hidden NOTIFY hidden_changed)
    Q_PROPERTY(int monitor_height READ monitor_height NOTIFY monitor_height_changed)
public:
    static constexpr int GRAPHS = 4;
    // A graph narrower than this many panel widths shows no key.
    static constexpr double KEY_WIDTH_PANELS = 1.8;
    static constexpr int COLLAPSED_PANELS = 2;
    static constexpr int EXPANDED_PANELS = 8;

    explicit ExpandingMonitor(HSProduct *product, QObject *parent = nullptr);
    ~ExpandingMonitor() override;

    PacketGraph *pos_graph() const { return pos_graph_; }
    PacketGraph *vel_graph() const { return vel_graph_; }
    PacketGraph *current_graph() const { return current_graph_; }
    TorqueGraphSwitchable *torque_graph_layout() const { return torque_graph_layout_; }
    PacketGraph *torque_graph() const { return torque_graph_layout_->torque_graph(); }
    // Position, velocity, current, then the fourth.
    std::array<PacketGraph *, GRAPHS> graphs() const;
    QObject *pos_graph_object() const { return pos_graph_; }
    QObject *vel_graph_object() const { return vel_graph_; }
    QObject *current_graph_object() const { return current_graph_; }
    QObject *torque_graph_layout_object() const { return torque_graph_layout_; }
    bool is_morvic() const { return is_morvic_; }
    bool torque_shown() const { return torque_shown_; }
    QStringList packet_names() const { return packet_names_; }
    bool expanded() const { return expanded_; }
    bool key_shown(int graph) const { return keys_shown_.at(size_t(graph)); }
    QVariantList keys_shown_list() const;
    bool hidden() const { return hidden_; }
    // The height the monitor takes: none while hidden, so it leaves its room to the panels beside
    // it; the collapsed or expanded height otherwise, which is what returns when it is shown again.
    int monitor_height() const;
    feedback_monitor::ExtraHeartbeats &extras() { return extras_; }

    void set_product_kind(HSProduct *product);
    // Factory mode changed: the chooser offers every packet or none.
    void set_factory_offer();

    Q_INVOKABLE void change_packet(const QString &packet_name, QObject *graph);
    // "down" expands, "normal" collapses.
    Q_INVOKABLE void toggle_layout(const QString &state);
    // A touch on graph `index`, `width` pixels wide: shows or hides its key; always consumed.
    Q_INVOKABLE bool touch_graph(int index, double width);
    // The graphs' widths now (window resize, collapse): a graph too narrow loses its key.
    Q_INVOKABLE void check_key_widths(const QVariantList &widths);
    // The monitor's width now: narrower than one panel it is hidden, wide enough it returns.
    Q_INVOKABLE void check_width(double width);

signals:
    void is_morvic_changed();
    void torque_shown_changed();
    void packet_names_changed();
    void expanded_changed();
    void keys_shown_changed();
    void hidden_changed();
    void monitor_height_changed();

private:
    void set_key_shown(int graph, bool shown);

    feedback_monitor::ExtraHeartbeats extras_;
    PacketGraph *pos_graph_;
    PacketGraph *vel_graph_;
    PacketGraph *current_graph_;
    TorqueGraphSwitchable *torque_graph_layout_;
    bool is_morvic_ = false;
    bool torque_shown_ = false;
    QStringList packet_names_;
    bool expanded_ = false;
    std::array<bool, GRAPHS> keys_shown_{};
    bool hidden_ = false;
};

class MonitorBoxLayout : public QObject, public FeedbackMonitor {
    Q_OBJECT
    Q_PROPERTY(QObject *graphs READ graphs_object CONSTANT)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/MonitorBoxLayout.qml");
    // The latest monitor made, until its remove_instance (the factory tools read it).
    static MonitorBoxLayout *instance;

    explicit MonitorBoxLayout(HSProduct *product, QObject *parent = nullptr);
    ~MonitorBoxLayout() override;

    HSProduct *product() const { return product_.data(); }
    ExpandingMonitor *graphs() const { return graphs_; }
    QObject *graphs_object() const { return graphs_; }

    // FeedbackMonitor
    void set_product(QObject *product) override;
    void remove_instance() override;
    QObject *controller() override { return this; }
    QString layout() const override { return LAYOUT; }

    // Runs (or pauses) the graphs while the monitor is on screen.
    Q_INVOKABLE void run_pause_graphs(bool run);

    // The station's monitor maker (make_monitor of the main screen's services).
    static std::unique_ptr<FeedbackMonitor> make(QObject *product);

private:
    QPointer<HSProduct> product_;
    ExpandingMonitor *graphs_;
    bool removed_ = false;
};
