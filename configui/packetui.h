#pragma once
// One packet of the packet table as a row of the configuration editor: its fields (one
// ParameterLine each) with the values last received from the selected board and the texts the
// operator typed. The rows are built once and shared by every editor.
#include "configui/parameterline.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/packetid.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>


class PacketUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString id_text READ id_text CONSTANT)
    Q_PROPERTY(QList<QObject *> lines READ line_objects CONSTANT)
    Q_PROPERTY(int device_id READ device_id NOTIFY device_idChanged)

public:
    using Json = nlohmann::ordered_json;
    // After a send the row is read back this much later (a newer send restarts the wait).
    static inline int request_after_send_ms = 200;

    explicit PacketUI(PacketPrototype &prototype, QObject *parent = nullptr);
    ~PacketUI() override;

    const QString &name() const { return name_; }
    int id() const { return static_cast<int>(prototype_.packet_id); }
    QString id_text() const;
    PacketPrototype &prototype() const { return prototype_; }
    const std::vector<ParameterLine *> &lines() const { return lines_; }
    QList<QObject *> line_objects() const;
    bool is_float() const { return prototype_.data_type == DataType::FLOAT; }

    int device_id() const { return device_id_; }
    // A new board: received values are cleared.
    void set_device_id(int id);
    CommConnection *connection() const { return connection_; }
    // The row's packet callback follows the connection.
    void set_connection(CommConnection *connection);

    // Stores an answer's values by field order.
    void data_received(const std::vector<double> &values);
    void clear_rx();

    // Clears the received values and requests the packet from the board.
    Q_INVOKABLE void do_request(int retry_count = 1);
    // Sends the typed values. A typed text that is not a finite number is refused (the row is
    // not sent, the field is marked); "None" or an empty field takes the field's default, and a
    // field without default stops the send. The text says why nothing was sent, empty when sent.
    Q_INVOKABLE QString do_send(bool request_after = true);
    // Each received value becomes the typed text ("None" when nothing was received).
    Q_INVOKABLE void do_copy();

    // The typed data: one field gives its number or null; several give field -> number or null.
    Json get_tx_data() const;
    bool has_tx_data() const;
    bool is_not_matched() const;
    bool is_not_received() const;
    bool has_rx_data() const;
    // The record written to a configuration file for this row.
    Json record() const;
    // Sets the typed texts from a record's values: an object by field name or deprecated name
    // (null gives "None"), an array by position (nulls skipped), a single value the first field.
    // A value of the wrong kind throws config_file::FormatError and changes nothing.
    void load_values(const Json &values);
    // The texts typed, by field ("None" for nothing).
    void clear_tx();

signals:
    void device_idChanged();
    void rxChanged();

private:
    void attach();
    void detach();

    PacketPrototype &prototype_;
    QString name_;
    std::vector<ParameterLine *> lines_;
    int device_id_ = 1;
    QPointer<CommConnection> connection_;
    hc::CallbackToken callback_ = 0;
    QTimer request_timer_;
};
