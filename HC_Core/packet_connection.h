#pragma once
// What a packet row needs of a connection: its state, its send queue, requests with a time-out
// and packet callbacks. The connection handle implements it; tests use a fake.
#include "HC_Core/async_tools.h"
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/enums/packet_value.h"

#include <QObject>
#include <QCoro/QCoroTask>

enum class RequestStatus {
    Reply,   // the device answered; `data` holds its values
    Timeout, // no answer within the time-out
    NotSent, // nothing was sent (sending disabled without override, or no link)
};

// Called with (device id, packet id, data) when a packet arrives.
using PacketCallbackFn = commconnection_methods::SendCallback;

struct RequestReply {
    RequestStatus status = RequestStatus::NotSent;
    PacketValue data;
};

// A QObject so that pending requests can tell when the connection has gone.
class PacketConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PacketConnection() override = default;

    virtual bool connected() const = 0;
    // The station-wide sending switch as this connection sees it.
    virtual bool sending_enabled() const = 0;
    // Filled through commconnection_methods::send_packet, drained by the connection manager.
    virtual commconnection_methods::SendQueue &send_queue() = 0;

    // Sends a REQUEST for the packet and waits at most timeout_s for the answer. With override the
    // request goes out even while sending is disabled.
    virtual QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) = 0;

    // Packet callbacks keyed by (device id, packet id); 255 and 4095 are the wildcards. Registering
    // returns a token; removing takes it.
    virtual hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback) = 0;
    virtual void remove_packet_callback(int device_id, int packet_id, hc::CallbackToken token) = 0;
};
