#pragma once
// The accessory port of a second- or third-line arm: a device on the arm's bus that speaks raw
// serial. The operator picks a station connection (the forward port) whose raw bytes are wrapped
// into SERIAL_PASSTHROUGH packets to the accessory-port device, and whatever that device sends
// back in SERIAL_PASSTHROUGH packets is written raw to the forward port.
#include "products/line_managers.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

class ProductMorvicArm;

class MorvicAccessoryPortManager : public line_managers::AccessoryPortManager {
public:
    // A frame carries 64 data bytes; the passthrough header takes 14 of them.
    static constexpr int CHUNK_SIZE = 50;

    explicit MorvicAccessoryPortManager(ProductMorvicArm &arm);
    ~MorvicAccessoryPortManager() override;
    MorvicAccessoryPortManager(const MorvicAccessoryPortManager &) = delete;
    MorvicAccessoryPortManager &operator=(const MorvicAccessoryPortManager &) = delete;

    // The operator's choice: saved with the user's settings. The fallback connection, or null,
    // means no forward port.
    void set_forward_port(CommConnection *connection) override;
    CommConnection *forward_port() const override { return forward_port_; }
    // Restores the saved choice without saving again (the settings are being loaded).
    void set_saved_forward_port(const QString &name) override;
    QString get_forward_port_name() const override;

    // Bytes from the forward port, to the accessory port in chunks of at most CHUNK_SIZE.
    void send_to_accessory_port(const QByteArray &bytes);
    // A SERIAL_PASSTHROUGH from the arm's bus: from the accessory-port device, raw to the forward port.
    void serial_passthrough_received(int device_id, int packet_id, const PacketValue &data);

    // Every second- and third-line arm made from now on gets this manager.
    static void install();
    static void uninstall();

private:
    void attach(CommConnection *connection);
    void detach();

    ProductMorvicArm &arm_;
    QPointer<CommConnection> forward_port_;
    hc::CallbackToken byte_token_ = 0;
    QMetaObject::Connection destroyed_;
    hc::CallbackToken passthrough_id_ = 0;
};
