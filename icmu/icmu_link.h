#pragma once
// What the iC-MU calibration talks through while it owns a board: sends that go out at once with
// the override flag, the packets received since the last look, and sleeps that end the run when it
// is stopped. The panel's worker gives one that hands every send to the GUI thread and reads the
// connection's receive buffer (which is safe from any thread); tests give their own.
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/enums/packet_value.h"

#include <chrono>
#include <string>
#include <vector>

namespace icmu {

class IcmuLink {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~IcmuLink() = default;

    virtual bool connected() const = 0;
    // One packet with the override flag, pushed out of the send queue at once. False when
    // nothing went (stopped, no link).
    virtual bool send(int device_id, int packet_id, const PacketValue &value) = 0;
    // Every packet received since the last call, decoded, in order of arrival.
    virtual std::vector<commconnection_methods::TwinPacket> receive() = 0;
    // Sleeps; throws (ending the run quietly) once the run was stopped.
    virtual void sleep(std::chrono::duration<double> duration) = 0;
    // Throws once the run was stopped.
    virtual void check() = 0;
    // A plain console line (already escaped where it carries outside text).
    virtual void print(const std::string &line) = 0;
    virtual Clock::time_point now() const { return Clock::now(); }
};

} // namespace icmu
