#pragma once
// A stand-in for a second-line actuator board on the simulated boards' interface (host it on a
// UdpDevice): two iC-PZ encoder chips and a motor.
//
// iC-PZ chips: the output-side chip on ICMU_READ_REGISTER / ICMU_WRITE_REGISTER, the motor-side
// chip on ICMU_INNER_READ_REGISTER / ICMU_INNER_WRITE_REGISTER, each [address, value]. Registers
// are banked: a write to address 64 selects the bank and is echoed as [64, bank]; every other
// write lands in the selected bank and is echoed; a read [address, 0] answers [address, value].
// Bank 1's registers 40..43 (the mechanical alignment's phase and scale) move towards their
// targets while the board turns the motor in open loop. The calibration modes 33 and 34 send
// MODE packets while they run and end by themselves in STANDBY. MOTOR_OFFSET_ANGLE converges
// while the board is in CALIBRATE with an open-loop drive. ICMU_PARAMETERS [direction, zero].
//
// The motor: a current (mA) turns it at the velocity that the damping and friction of the test's
// choosing allow, less what the controller's own compensation (MOTOR_PARAMETERS_2's damping and
// friction) takes off, saturating at max_velocity; it turns only in FACTORY or a current mode.
// MOTOR_PARAMETERS_2 and BACKUP_PARAMETERS are kept as written; VELOCITY_DEMAND_INNER answers
// the motor's velocity; SUPPLY_VOLTAGE the supply.
//
// Faults to inject: a bank answered wrongly, register writes that do not stick or read back
// different, register replies naming another address or too short, silent register packets, a
// motor that never turns fast.
#include "HC_Core/connections/simulator_devices.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

class SecondLineActuatorBoard : public SimulatorBaseDevice {
public:
    static constexpr int BANK_SELECT = 64;

    struct Chip {
        int read_packet;
        int write_packet;
        int bank = 0;
        std::map<int, std::array<int, 128>> banks;
        int register_writes = 0;
    };

    SecondLineActuatorBoard(int device_id, SimulatorSendFn send) : SimulatorBaseDevice(device_id, std::move(send))
    {
        outer.read_packet = int(PacketID::ICMU_READ_REGISTER);
        outer.write_packet = int(PacketID::ICMU_WRITE_REGISTER);
        inner.read_packet = int(PacketID::ICMU_INNER_READ_REGISTER);
        inner.write_packet = int(PacketID::ICMU_INNER_WRITE_REGISTER);
        for (Chip *chip : {&outer, &inner}) {
            chip->banks[0][7] = 0x51;                     // SYS_OVR 5, CD_INV 1
            chip->banks[8][0] = 0x23, chip->banks[8][1] = 0x01; // FCL 0x0123
            chip->banks[8][2] = 0x67, chip->banks[8][3] = 0x45; // FCS 0x4567
            chip->banks[2][3] = 0x12;                     // AI_S_SEL 1, AI_P_SEL 2
            for (int r = 0; r < 12; ++r)
                chip->banks[1][r] = 0x30 + r;             // static calibration data
        }
    }

    // --- iC-PZ ---
    Chip outer;
    Chip inner;
    // A bank select answered with this bank instead (asked bank -> answered bank).
    std::map<int, int> wrong_bank;
    // Registers of bank 1 whose writes do not stick (the old value stays).
    std::set<int> stuck_bank1;
    // Writes to these addresses keep value + 1 (a read-back that differs).
    std::set<int> write_off_by_one;
    // No register packet is answered.
    bool registers_silent = false;
    // Reads of these addresses are answered naming the next address.
    std::set<int> misaddressed;
    // Reads of these addresses are answered with the address alone (a reply shorter than its packet).
    std::set<int> short_reply;
    // Alignment targets: phase bits (10) and the scale byte pair (registers 42, 43).
    int align_phase_bits = 600;
    int align_scale_42 = 0x80;
    int align_scale_43 = 0x05;
    // Steps of open-loop drive until the alignment registers reach their targets.
    int align_steps = 100;
    int align_progress = 0;
    // Steps a calibration mode (33, 34) runs before the board ends it.
    int calibration_steps = 150;
    int calibration_step = 0;
    int direction = 2;
    int zeroed = 0;
    float motor_offset_angle = 0.0f;
    float motor_offset_target = 1.2345f;

    // --- motor ---
    double damping = 1e-4;   // N·m·s/rad
    double friction = 2e-3;  // N·m
    double max_velocity = 380.0;
    // Velocity while the motor is at a standstill.
    double velocity = 0.0;
    double drive_current = 0.0;
    double drive_openloop = 0.0;
    float supply_voltage = 24.0f;
    // voltage, current, resistance, direction, inductance, pole_pairs, inertia, damping, friction,
    // kt, kv, gear_ratio
    std::vector<float> motor_parameters{24.0f, 2000.0f, 0.5f, 1.0f, 0.001f, 7.0f, 1e-5f, 3e-5f, 5e-4f, 0.05f, 200.0f, 101.0f};
    std::vector<float> backup_parameters{7e-4f, 4e-5f, 0, 0, 0, 0, 0, 0, 0, 0};
    int motor_parameter_writes = 0;
    int backup_parameter_writes = 0;
    std::vector<Mode> modes_seen;

    int register_at(const Chip &chip, int bank, int address) const
    {
        const auto b = chip.banks.find(bank);
        return b == chip.banks.end() ? 0 : b->second[size_t(address)];
    }

    void packet_received(int device_id, int packet_id, const PacketValue &data) override
    {
        SimulatorBaseDevice::packet_received(device_id, packet_id, data);
        if (!addressed(device_id) || packet_id == int(PacketID::REQUEST) || packet_id == int(PacketID::MODE))
            return;
        const std::vector<double> v = data.to_doubles();
        if (v.empty())
            return;
        switch (PacketID(packet_id)) {
        case PacketID::CURRENT: drive_current = v[0]; return;
        case PacketID::OPENLOOP: drive_openloop = v[0]; return;
        case PacketID::MOTOR_PARAMETERS_2:
            if (v.size() >= motor_parameters.size()) {
                for (size_t i = 0; i < motor_parameters.size(); ++i)
                    motor_parameters[i] = float(v[i]);
                ++motor_parameter_writes;
            }
            return;
        case PacketID::BACKUP_PARAMETERS:
            if (v.size() >= backup_parameters.size()) {
                for (size_t i = 0; i < backup_parameters.size(); ++i)
                    backup_parameters[i] = float(v[i]);
                ++backup_parameter_writes;
            }
            return;
        case PacketID::ICMU_PARAMETERS:
            if (v.size() >= 2) {
                if (v[0] == 1 || v[0] == 2)
                    direction = int(v[0]);
                if (v[1] == 1)
                    ++zeroed;
            }
            return;
        default: break;
        }
        for (Chip *chip : {&outer, &inner}) {
            if (v.size() < 2 || registers_silent)
                continue;
            const int address = int(v[0]);
            if (address < 0 || address > 127)
                continue;
            if (packet_id == chip->read_packet) {
                const int value = address == BANK_SELECT ? chip->bank : register_at(*chip, chip->bank, address);
                if (short_reply.count(address))
                    send_(device_id_, chip->read_packet, PacketValue::ints({address}));
                else
                    send_(device_id_, chip->read_packet,
                          PacketValue::ints({misaddressed.count(address) ? address + 1 : address, value}));
            } else if (packet_id == chip->write_packet) {
                int value = int(v[1]) & 0xFF;
                ++chip->register_writes;
                if (address == BANK_SELECT) {
                    const auto wrong = wrong_bank.find(value);
                    chip->bank = wrong != wrong_bank.end() ? wrong->second : value;
                    send_(device_id_, chip->read_packet, PacketValue::ints({BANK_SELECT, chip->bank}));
                    continue;
                }
                if (write_off_by_one.count(address))
                    value = (value + 1) & 0xFF;
                if (!(chip->bank == 1 && stuck_bank1.count(address)))
                    chip->banks[chip->bank][size_t(address)] = value;
                send_(device_id_, chip->read_packet,
                      PacketValue::ints({address, register_at(*chip, chip->bank, address)}));
            }
        }
    }

    std::optional<PacketValue> answer(int packet_id) const override
    {
        switch (PacketID(packet_id)) {
        case PacketID::MOTOR_PARAMETERS_2: return PacketValue::floats(motor_parameters);
        case PacketID::BACKUP_PARAMETERS: return PacketValue::floats(backup_parameters);
        case PacketID::VELOCITY_DEMAND_INNER: return PacketValue::floats({float(velocity)});
        case PacketID::SUPPLY_VOLTAGE: return PacketValue::floats({supply_voltage});
        case PacketID::ICMU_PARAMETERS: return PacketValue::ints({direction, 0});
        case PacketID::MOTOR_OFFSET_ANGLE: {
            // Each answer moves the offset a step nearer its target while the board calibrates it.
            auto *self = const_cast<SecondLineActuatorBoard *>(this);
            if (mode() == Mode::CALIBRATE && drive_openloop != 0.0)
                self->motor_offset_angle = motor_offset_target + (motor_offset_angle - motor_offset_target) * 0.05f;
            return PacketValue::floats({motor_offset_angle});
        }
        default: return SimulatorBaseDevice::answer(packet_id);
        }
    }

    // The velocity a current turns the motor at, with the controller's compensation.
    double steady_velocity(double current_ma) const
    {
        const double kt = motor_parameters[9];
        const double d_comp = motor_parameters[7];
        const double f_comp = motor_parameters[8];
        const double torque = kt * current_ma / 1000.0;
        const double resisting = std::max(0.0, friction - f_comp);
        const double b = damping - d_comp > 1e-9 ? damping - d_comp : damping;
        if (std::abs(torque) <= resisting)
            return 0.0;
        const double w = (torque - std::copysign(resisting, torque)) / b;
        return std::clamp(w, -max_velocity, max_velocity);
    }

    void step() override
    {
        const int m = int(mode());
        const bool current_mode = mode() == Mode::FACTORY || mode() == Mode::CURRENT_CONTROL ||
                                  mode() == Mode::FACTORY_CURRENT_CONTROL;
        velocity = current_mode ? steady_velocity(drive_current) : 0.0;
        if (drive_openloop != 0.0 && mode() != Mode::STANDBY && mode() != Mode::DISABLED &&
            align_progress < align_steps) {
            ++align_progress;
            for (Chip *chip : {&outer, &inner}) {
                const double f = double(align_progress) / align_steps;
                const int phase = int(std::lround(align_phase_bits * f));
                auto &bank1 = chip->banks[1];
                bank1[40] = (phase & 3) << 6;
                bank1[41] = (phase >> 2) & 0xFF;
                bank1[42] = align_progress == align_steps ? align_scale_42 : 0;
                bank1[43] = align_progress == align_steps ? align_scale_43 : 0;
            }
        }
        if (m == int(Mode::CALIBRATE_INNER_OVER_SERIAL) || m == int(Mode::CALIBRATE_OUTER_OVER_SERIAL)) {
            if (++calibration_step >= calibration_steps) {
                set_mode(Mode::STANDBY);
                send_(device_id_, int(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)}));
            } else if (calibration_step % 20 == 0) {
                send_(device_id_, int(PacketID::MODE), PacketValue::ints({m}));
            }
        }
    }

protected:
    void set_mode(Mode m) override
    {
        SimulatorBaseDevice::set_mode(m);
        modes_seen.push_back(m);
        calibration_step = 0;
        if (m == Mode::STANDBY || m == Mode::DISABLED) {
            drive_current = 0.0;
            drive_openloop = 0.0;
            velocity = 0.0;
        }
    }
};
