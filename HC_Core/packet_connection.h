#pragma once
// What packet rows and devices need of a connection: its state, its send queue, requests with a
// time-out, checked writes, packet and heartbeat callbacks. The connection handle implements it;
// tests use a fake. Nothing here throws for a time-out or a refused write: the outcome says so.
#include "HC_Core/async_tools.h"
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/enums/packet_value.h"

#include <QObject>
#include <QString>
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

enum class SetStatus {
    Confirmed, // the value read back as written
    Mismatch,  // the board answered something else (in `data`)
    Timeout,   // no read-back within the time-out
    NotSent,   // nothing was sent (sending disabled, or no link)
};

struct SetReply {
    SetStatus status = SetStatus::NotSent;
    // What the board sent back (Confirmed and Mismatch; may be empty).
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

    // The name the operator knows the connection by (for log lines).
    virtual QString connection_name() const { return {}; }

    // Hands a packet to the link without waiting; false when nothing was sent. A connection that
    // cannot write sends nothing.
    virtual bool send_packet(int device_id, int packet_id, const PacketValue &data, bool override)
    {
        (void)device_id, (void)packet_id, (void)data, (void)override;
        return false;
    }

    // Writes the value and reads it back (only while sending is enabled). `set_checked` compares
    // the whole reply; `set2_checked` gives back what the board returned, cut to the length
    // written for integer packets.
    virtual QCoro::Task<SetReply> set_checked(int device_id, int packet_id, PacketValue data, double timeout_s)
    {
        (void)device_id, (void)packet_id, (void)data, (void)timeout_s;
        co_return SetReply{};
    }
    virtual QCoro::Task<SetReply> set2_checked(int device_id, int packet_id, PacketValue data, double timeout_s)
    {
        (void)device_id, (void)packet_id, (void)data, (void)timeout_s;
        co_return SetReply{};
    }

    // A packet callback whose packet is also polled at `frequency` Hz by the heartbeat loop. A
    // connection without a heartbeat loop registers nothing (token 0).
    virtual hc::CallbackToken add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                                     double frequency)
    {
        (void)device_id, (void)packet_id, (void)callback, (void)frequency;
        return 0;
    }
    virtual void remove_heartbeat_callback(int device_id, int packet_id, hc::CallbackToken token)
    {
        (void)device_id, (void)packet_id, (void)token;
    }
};
