#pragma once
// A stand-in for an actuator board with iC-MU encoder chips, on the simulated boards' interface:
// the output-shaft chip (read 131, write 224, parameters 225) and, for BLDC actuators, the
// motor-shaft chip (read 132, write 79, parameters 111). Each chip has 128 registers that echo
// every read and write with a read-register packet, and an EEPROM that a write of 1 to CMD_MU
// fills with the registers. ICMU_RAW_STREAM [n, period] streams n samples of the synthetic encoder
// (icmu_sim::Encoder), one every period of the board's clock, in the drive's direction, with the
// errors that the chip's registers leave (the motor-shaft chip streams while the board is in
// CALIBRATE_INNER_OVER_SERIAL). BLDC extras: MOTOR_OFFSET_ANGLE converging while the angle
// calibration runs, and the gain registers 43 and 47.
//
// Faults to inject: no echo for some addresses, a silent stream, a stream that stops early.
#include "HC_Core/connections/simulator_devices.h"
#include "icmu/testing/synthetic_encoder.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

namespace icmu_sim {

class IcmuChipBoard : public SimulatorBaseDevice {
public:
    using Clock = std::chrono::steady_clock;

    struct Chip {
        std::array<uint8_t, 128> registers{};
        std::optional<std::array<uint8_t, 128>> eeprom;
        Encoder encoder;
        int direction = 2;  // the parameters packet's direction: 2 "+", 1 "-"
        int zeroed = 0;     // zero requests received
        int eeprom_writes = 0;
    };

    IcmuChipBoard(int device_id, SimulatorSendFn send, std::function<Clock::time_point()> clock = [] {
        return Clock::now();
    });

    void packet_received(int device_id, int packet_id, const PacketValue &data) override;
    std::optional<PacketValue> answer(int packet_id) const override;
    // Sends the raw samples that are due by the board's clock.
    void step() override;

    Chip outer;
    Chip inner;
    // Addresses whose writes are taken but never echoed.
    std::set<int> no_echo;
    // A stream request is taken, but no sample ever comes.
    bool silent_stream = false;
    // Samples a stream sends at most before it stops (the rest never comes).
    std::optional<int> stream_limit;
    // The drive the board was last given (CURRENT or OPENLOOP), with its sign.
    double drive = 0.0;
    // Where the joint is, in turns (moves by a capture's sweep in the drive's direction).
    double position_turns = 0.1;
    // How far one capture turns the joint.
    double turns_per_capture = 1.25;
    float motor_offset_angle = 1.0f;
    int streams_started = 0;
    int samples_sent = 0;

    // The chip the current mode streams from.
    Chip &streaming_chip();
    // The registers' track adjustments as the encoder model takes them.
    static Registers master_registers(const Chip &chip);
    static Registers nonius_registers(const Chip &chip);

protected:
    void set_mode(Mode mode) override;

private:
    void take_register_write(Chip &chip, int read_packet, int address, int byte);
    void start_stream(int count, int period_ms);

    std::function<Clock::time_point()> clock_;
    Capture stream_;
    size_t stream_next_ = 0;
    Clock::time_point stream_start_{};
    std::chrono::milliseconds stream_period_{0};
    int angle_polls_ = 0;
};

} // namespace icmu_sim
