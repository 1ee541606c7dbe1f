#pragma once
// A movable panel with the position, velocity and current graphs of one arm; the display
// settings point it at the selected arm.
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include <QObject>
#include <QPointer>

class HSProduct;

class MonitorPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *pos_graph READ pos_graph_object CONSTANT)
    Q_PROPERTY(QObject *vel_graph READ vel_graph_object CONSTANT)
    Q_PROPERTY(QObject *current_graph READ current_graph_object CONSTANT)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/MonitorPanel.qml");

    explicit MonitorPanel(HSProduct *product, QObject *parent = nullptr);
    ~MonitorPanel() override;

    // The latest panel made, or nothing.
    static MonitorPanel *get_instance();

    // The graphs follow the product; nothing only drops their callbacks.
    void set_product(HSProduct *product);

    PacketGraph *pos_graph() const { return pos_graph_; }
    PacketGraph *vel_graph() const { return vel_graph_; }
    PacketGraph *current_graph() const { return current_graph_; }
    QObject *pos_graph_object() const { return pos_graph_; }
    QObject *vel_graph_object() const { return vel_graph_; }
    QObject *current_graph_object() const { return current_graph_; }

private:
    QPointer<HSProduct> product_;
    PacketGraph *pos_graph_;
    PacketGraph *vel_graph_;
    PacketGraph *current_graph_;
};
