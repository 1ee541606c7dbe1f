#pragma once
// The record the connection manager keeps for a packet it sent with a callback: it waits for the
// answer until its time-out, then runs the time-out callback.
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/enums/packet_value.h"

#include <chrono>
#include <functional>

class PacketConnection;

class CallbackObject {
public:
    using Clock = std::chrono::steady_clock;
    using TimeoutCallback = std::function<void()>;

    static constexpr double DEFAULT_TIMEOUT = 0.5;

    // Indexes into a legacy send-queue record.
    static constexpr int TC_DEVICE_ID = 0;
    static constexpr int TC_PACKET_ID = 1;
    static constexpr int TC_DATA = 2;
    static constexpr int TC_TIME = 3;
    static constexpr int TC_CALLBACK = 4;

    CallbackObject(PacketConnection *connection, int device_id, int packet_id, std::shared_ptr<const commconnection_methods::SendCallback> callback,
                   PacketValue sent_data = {}, double timeout = DEFAULT_TIMEOUT, TimeoutCallback timeout_callback = {},
                   int retry_counter = 0, Clock::time_point time = Clock::now());

    PacketConnection *connection;
    int device_id;
    int packet_id;
    std::shared_ptr<const commconnection_methods::SendCallback> callback;
    PacketValue sent_data;
    double timeout;
    TimeoutCallback timeout_callback;
    int retry_counter;
    Clock::time_point time; // creation time

    // When `now` is past the creation time plus the time-out: runs the time-out callback (when
    // there is one) and returns true; otherwise false.
    bool check_and_run_timeout_callback(Clock::time_point now = Clock::now()) const;
};
