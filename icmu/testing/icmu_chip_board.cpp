/*
 * Turns packets sent to a simulated board into register reads and writes, drive settings and
 * raw-sample streams. packet_received() sorts the packets. A stream request computes its whole
 * capture at once from the mode, drive, direction and registers of that moment, so those must be
 * set beforehand. step() then hands the samples out as the injected clock passes their times, so
 * the caller has to keep calling it.
 */
#include "icmu/testing/icmu_chip_board.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"

#include <cmath>

namespace icmu_sim {

namespace {

constexpr int OUTER_READ = 131, OUTER_WRITE = 224, OUTER_PARAMETERS = 225;
constexpr int INNER_READ = 132, INNER_WRITE = 79, INNER_PARAMETERS = 111;
constexpr int RAW_STREAM = 133;
constexpr int CMD_MU = 117;
constexpr int CALIBRATE_INNER_OVER_SERIAL = 33;

// Fractions are cut toward zero, so 2.9 gives 2. NaN and infinity become 0, because converting
// them to int is undefined.
std::vector<int> ints_of(const PacketValue &data)
{
    std::vector<int> out;
    for (double v : data.to_doubles())
        out.push_back(std::isfinite(v) ? int(v) : 0);
    return out;
}

} // namespace

IcmuChipBoard::IcmuChipBoard(int device_id, SimulatorSendFn send, std::function<Clock::time_point()> clock)
    : SimulatorBaseDevice(device_id, std::move(send)), clock_(std::move(clock))
{
    // Gain registers: coarse 2, fine 5 on both tracks (a gain of about 81).
    for (Chip *chip : {&outer, &inner}) {
        chip->registers[43] = (2 << 3) | 5;
        chip->registers[47] = (2 << 3) | 5;
        chip->registers[116] = 0x12;  // HARD_REV
        // The nonius track of this encoder then has 15 periods.
        chip->encoder.masterPeriods = 16;
    }
}

// Register 4 holds two fields: 0x85 gives PH 5 and, from bit 7, PHR 1. The result must keep the
// order GX, VOSS, VOSC, PH, PHR.
Registers IcmuChipBoard::master_registers(const Chip &chip)
{
    const auto &r = chip.registers;
    return {uint8_t(r[1] & 0x7F), uint8_t(r[2] & 0x7F), uint8_t(r[3] & 0x7F), uint8_t(r[4] & 0x7F),
            uint8_t((r[4] >> 7) & 1)};
}

// Same layout as the master track, six addresses higher.
Registers IcmuChipBoard::nonius_registers(const Chip &chip)
{
    const auto &r = chip.registers;
    return {uint8_t(r[7] & 0x7F), uint8_t(r[8] & 0x7F), uint8_t(r[9] & 0x7F), uint8_t(r[10] & 0x7F),
            uint8_t((r[10] >> 7) & 1)};
}

IcmuChipBoard::Chip &IcmuChipBoard::streaming_chip()
{
    return int(mode()) == CALIBRATE_INNER_OVER_SERIAL ? inner : outer;
}

void IcmuChipBoard::set_mode(Mode mode)
{
    SimulatorBaseDevice::set_mode(mode);
    // Standby drops the drive, so a stream started afterwards shows a joint at rest until a new
    // drive arrives.
    if (mode == Mode::STANDBY) {
        drive = 0.0;
        angle_polls_ = 0;
    }
}

void IcmuChipBoard::take_register_write(Chip &chip, int read_packet, int address, int byte)
{
    if (address < 0 || address >= int(chip.registers.size()))
        return;
    // Stored before the command check, so the EEPROM copy also holds the 1 just written to CMD_MU.
    chip.registers[size_t(address)] = uint8_t(byte);
    if (address == CMD_MU && byte == 1) {
        chip.eeprom = chip.registers;
        ++chip.eeprom_writes;
    }
    // A silenced address still changes its register, and the EEPROM too; only the echo is held
    // back.
    if (!no_echo.count(address))
        send_(device_id_, read_packet, PacketValue::bytes({uint8_t(address), uint8_t(byte)}));
}

void IcmuChipBoard::packet_received(int device_id, int packet_id, const PacketValue &data)
{
    SimulatorBaseDevice::packet_received(device_id, packet_id, data);
    if (!addressed(device_id) || packet_id == int(PacketID::REQUEST))
        return;
    const std::vector<int> v = ints_of(data);
    const auto read_reply = [&](Chip &chip, int read_packet) {
        if (!v.empty() && v[0] >= 0 && v[0] < 128)
            send_(device_id_, read_packet,
                  PacketValue::bytes({uint8_t(v[0]), chip.registers[size_t(v[0])]}));
    };
    switch (packet_id) {
    case OUTER_READ: read_reply(outer, OUTER_READ); break;
    case INNER_READ: read_reply(inner, INNER_READ); break;
    case OUTER_WRITE:
        if (v.size() >= 2)
            take_register_write(outer, OUTER_READ, v[0], v[1]);
        break;
    case INNER_WRITE:
        if (v.size() >= 2)
            take_register_write(inner, INNER_READ, v[0], v[1]);
        break;
    case OUTER_PARAMETERS:
    case INNER_PARAMETERS: {
        Chip &chip = packet_id == OUTER_PARAMETERS ? outer : inner;
        // Direction and zeroing are independent: {0, 1} zeroes and keeps the direction. Outside
        // FACTORY mode the packet changes nothing here.
        if (v.size() >= 2 && mode() == Mode::FACTORY) {
            if (v[0] == 1 || v[0] == 2)
                chip.direction = v[0];
            if (v[1] == 1)
                ++chip.zeroed;
        }
        break;
    }
    case int(PacketID::CURRENT):
    case int(PacketID::OPENLOOP): {
        // Read as doubles, because ints_of() would turn a drive of 0.4 into 0 and lose its sign.
        const std::vector<double> d = data.to_doubles();
        drive = d.empty() ? 0.0 : d[0];
        break;
    }
    case RAW_STREAM:
        // Both numbers come low byte first: 0x88, 0x13 is 0x1388, or 5000 samples.
        if (v.size() >= 4)
            start_stream((v[0] & 0xFF) | (v[1] & 0xFF) << 8, (v[2] & 0xFF) | (v[3] & 0xFF) << 8);
        break;
    default:
        break;
    }
}

std::optional<PacketValue> IcmuChipBoard::answer(int packet_id) const
{
    switch (packet_id) {
    case OUTER_PARAMETERS: return PacketValue::bytes({uint8_t(outer.direction), 0});
    case INNER_PARAMETERS: return PacketValue::bytes({uint8_t(inner.direction), 0});
    case int(PacketID::MOTOR_OFFSET_ANGLE): {
        // Converges while the angle calibration runs: each answer halves the distance to 2.5.
        auto *self = const_cast<IcmuChipBoard *>(this);
        // Writes through the const_cast, so asking changes the state: from 1.0 the answers run
        // 1.75, 2.125, 2.3125.
        if (int(mode()) == int(Mode::CALIBRATE) && drive != 0.0)
            self->motor_offset_angle = 2.5f + (motor_offset_angle - 2.5f) / 2.0f;
        return PacketValue::floats({motor_offset_angle});
    }
    default: return SimulatorBaseDevice::answer(packet_id);
    }
}

void IcmuChipBoard::start_stream(int count, int period_ms)
{
    ++streams_started;
    Chip &chip = streaming_chip();
    // A copy, so the registers and seed set for this capture do not stay in the chip's encoder.
    Encoder encoder = chip.encoder;
    encoder.master.registers = master_registers(chip);
    encoder.nonius.registers = nonius_registers(chip);
    // The motor-shaft chip's direction flag turns the counting round.
    const int sign = (drive < 0 ? -1 : drive > 0 ? 1 : 0) * (chip.direction == 1 ? -1 : 1);
    Motion motion;
    motion.samples = size_t(std::max(count, 0));
    motion.startTurn = position_turns;
    // With no drive the samples still come, all from one position.
    motion.turns = sign == 0 ? 0.0 : turns_per_capture;
    motion.direction = sign == 0 ? 1 : sign;
    // A new seed per stream varies the noise while keeping a run repeatable.
    encoder.seed = unsigned(streams_started);
    stream_ = silent_stream ? Capture{} : capture(encoder, motion);
    // Both tracks are cut to the same length because step() reads them with one index.
    if (stream_limit && stream_.master.size() > size_t(*stream_limit)) {
        stream_.master.resize(size_t(*stream_limit));
        stream_.nonius.resize(size_t(*stream_limit));
    }
    // The joint takes the whole sweep now, even if the stream is silent or cut short: 0.1 becomes
    // 1.35, where the next capture starts.
    position_turns += motion.direction * motion.turns;
    stream_next_ = 0;
    // At least 1 ms, since step() divides by the period.
    stream_period_ = std::chrono::milliseconds(std::max(period_ms, 1));
    stream_start_ = clock_();
}

void IcmuChipBoard::step()
{
    if (stream_next_ >= stream_.master.size())
        return;
    const auto elapsed = clock_() - stream_start_;
    // The first sample is due at time zero, hence the + 1: with a 2 ms period, 5 ms elapsed makes
    // 3 due (0, 2 and 4 ms). A long sleep sends its backlog in one burst.
    const size_t due = std::min(stream_.master.size(), size_t(elapsed / stream_period_) + 1);
    for (; stream_next_ < due; ++stream_next_) {
        const uint16_t m = stream_.master[stream_next_];
        const uint16_t n = stream_.nonius[stream_next_];
        send_(device_id_, RAW_STREAM,
              PacketValue::bytes({uint8_t(m & 0xFF), uint8_t(m >> 8), uint8_t(n & 0xFF), uint8_t(n >> 8)}));
        ++samples_sent;
    }
}

} // namespace icmu_sim
