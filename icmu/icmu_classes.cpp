/*
 * Turns named bit fields of the chip's registers into read and write packets, and reply packets
 * back into field values. The fields are created once from a table and listed in a process-wide
 * registry, so every table object sees the same state. A received byte is stored in all fields at
 * its address; a later write to a shared register merges the new value into that byte, so such a
 * register has to be read before it is written. A separate coroutine reads a single register
 * directly from a connection without touching the fields. Two small functions derive settings and
 * a scale from the number of master periods.
 */
#include "icmu/icmu_classes.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/timer_sleep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace icmu {

namespace ICMU50RegisterAddresses {
const std::vector<int> &all()
{
    static const std::vector<int> list{GC_M_GF_M, GX_M,        VOSS_M,         VOSC_M,          PHR_M_PH_M, ENAC_CIBM,
                                       GC_N_GF_N, GX_N,        VOSS_N,         VOSC_N,          PHR_N_PH_N, MODEB_MODEA,
                                       LIN,       SPO_MT_MPC,  MODE_MT,        OUT_ZERO_OUT_MSB, MODE_ST_OUT_LSB, TEST,
                                       SPO_0_BASE, SPO_2_1,    SPO_4_3,        SPO_6_5,         SPO_8_7,    SPO_10_9,
                                       SPO_12_11, SPO_14_13,   HARD_REV,       CMD_MU,          STATUS0};
    return list;
}
} // namespace ICMU50RegisterAddresses

namespace {

// Built on first use, inside the first field's constructor, so the list exists before any field,
// static ones included, and is destroyed after them.
std::vector<ICMU50RegisterValue *> &registry()
{
    static std::vector<ICMU50RegisterValue *> list;
    return list;
}

// One choice for the whole process: changing it redirects every field to the other encoder.
std::atomic<int> g_read_packet{OUTER_PACKETS.read};
std::atomic<int> g_write_packet{OUTER_PACKETS.write};
// A plain flag, not an atomic, so static_read has to be used from one thread.
bool g_reading = false;

} // namespace

// Brings the three payload forms to one list. Integers are not cut to a byte here, and any other
// payload gives an empty list, which the callers reject by its size.
std::vector<int> data_bytes(const PacketValue &value)
{
    std::vector<int> out;
    if (value.is_bytes())
        for (uint8_t b : value.as_bytes())
            out.push_back(b);
    else if (value.is_int_list())
        for (int32_t v : value.as_ints())
            out.push_back(v);
    else if (value.is_int())
        out.push_back(value.as_int());
    return out;
}

// ---- ICMU50RegisterValue ----

ICMU50RegisterValue::ICMU50RegisterValue(int address_, int msb_, int lsb_, bool shared_)
    : address(address_), msb(msb_), lsb(lsb_), shared(shared_)
{
    // The registry keeps this address, so a field must stay where it was constructed until its
    // destructor removes it.
    registry().push_back(this);
}

ICMU50RegisterValue::~ICMU50RegisterValue()
{
    std::erase(registry(), this);
}

const std::vector<ICMU50RegisterValue *> &ICMU50RegisterValue::instances()
{
    return registry();
}

int ICMU50RegisterValue::read_packet()
{
    return g_read_packet;
}

int ICMU50RegisterValue::write_packet()
{
    return g_write_packet;
}

void ICMU50RegisterValue::set_packets(const PacketSet &set)
{
    g_read_packet = set.read;
    g_write_packet = set.write;
}

// Only asks: the answer arrives later through receive_callback. Without a connection nothing is
// sent and the caller is not told.
void ICMU50RegisterValue::send_read_register(IcmuLink &link, int device_id) const
{
    if (link.connected())
        link.send(device_id, read_packet(), PacketValue::ints({address, 0}));
}

// Returns 0 when the reply was for this register and 1 when it was not, in which case the field
// stays unchanged.
int ICMU50RegisterValue::receive_callback(int, int, const std::vector<int> &data)
{
    if (data.size() < 2 || data[0] != address)
        return 1;
    receive_register_data(data[1]);
    return 0;
}

// Every field at the address gets the new byte, so a later write through any of them keeps the
// neighbours' current bits. Only this field's own value is decoded: byte 0x85 received by PHR_M
// gives it 1, while PH_M gets the byte but keeps its old value until it receives one itself.
void ICMU50RegisterValue::receive_register_data(int byte)
{
    // A read of CMD_MU says nothing about what was written there.
    if (address == ICMU50RegisterAddresses::CMD_MU)
        return;
    byte &= 0xFF;
    for (ICMU50RegisterValue *field : registry())
        if (field->address == address)
            field->reg_data = byte;
    reg_value = (byte & reg_bits()) >> lsb;
}

// Builds the whole register byte for one field, leaving the output untouched when it refuses.
// Writing 4 to OUT_MSB while register 17 holds 0xC0 keeps the upper three bits and gives 0xC4.
ICMU50RegisterValue::WriteResult ICMU50RegisterValue::register_byte_for(int value, int &byte) const
{
    if (value < 0 || value > max_value())
        return WriteResult::TooWide;
    // Without the last read byte the neighbouring fields would be overwritten with zeros.
    if (shared && !reg_data)
        return WriteResult::NotRead;
    byte = (value << lsb) | (reg_data.value_or(0) & ~reg_bits() & 0xFF);
    return WriteResult::Sent;
}

// The field's stored value is not changed by sending; it follows only when the chip's reply is
// received. A failed send is reported in the same way as a missing connection.
ICMU50RegisterValue::WriteResult ICMU50RegisterValue::send_register_value(IcmuLink &link, int device_id,
                                                                          int value) const
{
    int byte = 0;
    if (const WriteResult refused = register_byte_for(value, byte); refused != WriteResult::Sent)
        return refused;
    if (!link.connected())
        return WriteResult::NotConnected;
    if (!link.send(device_id, write_packet(), PacketValue::ints({address, byte})))
        return WriteResult::NotConnected;
    return WriteResult::Sent;
}

// Replaces the whole register without the range and shared checks, so the caller must already have
// merged the neighbouring bits.
void ICMU50RegisterValue::send_register_data(IcmuLink &link, int device_id, int byte) const
{
    link.send(device_id, write_packet(), PacketValue::ints({address, byte & 0xFF}));
}

// Other fields at the same address keep their byte. A shared field refuses writes until a reply
// for its address arrives again.
void ICMU50RegisterValue::forget()
{
    reg_data.reset();
    reg_value.reset();
}

bool ICMU50RegisterValue::reading()
{
    return g_reading;
}

// Gives the register byte as 0 to 255, -1 when no reply came or the connection went away, and no
// value when another read was still running after one short wait.
QCoro::Task<std::optional<int>> ICMU50RegisterValue::static_read(ConnectionManager *manager,
                                                                 CommConnection *connection, int device_id,
                                                                 int address, int read_packet)
{
    if (g_reading) {
        co_await hc::TimerSleep(poll_interval);
        if (g_reading)
            co_return std::nullopt;
    }
    // Released on every way out, an exception or a destroyed connection included.
    struct Busy {
        // Nothing suspends between the last check of the flag and this line, so two coroutines on
        // one thread cannot both get past it.
        Busy() { g_reading = true; }
        ~Busy() { g_reading = false; }
    } busy;
    // The connection can be deleted while the coroutine sleeps; the pointer then turns null, which
    // is why it is tested again after each wait. The manager is not tracked and must outlive the
    // read.
    QPointer<CommConnection> c(connection);
    for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
        if (!c)
            co_return -1;
        c->send(device_id, read_packet, PacketValue::ints({address, 0}), false, false, /*override=*/true);
        if (manager)
            manager->send_queued_packets(c);
        co_await hc::TimerSleep(static_settle, {}, Qt::PreciseTimer);
        for (int poll = 0; poll < POLLS_PER_TRY; ++poll) {
            if (!c)
                co_return -1;
            for (const QByteArray &frame : c->read()) {
                const auto packet = commconnection_methods::parsepacket(frame);
                if (packet.packet_id != read_packet || packet.device_id != device_id)
                    continue;
                const std::vector<int> data = data_bytes(packet.data);
                // The address is compared too, since a late reply to a request for another
                // register carries the same packet and device ids.
                if (data.size() >= 2 && data[0] == address)
                    co_return data[1] & 0xFF;
            }
            co_await hc::TimerSleep(poll_interval, {}, Qt::PreciseTimer);
        }
    }
    co_return -1;
}

// ---- ICMU150RegisterValueTable ----

namespace {

// The shared mark makes a write wait for a known register byte, so it belongs on fields whose
// register also holds bits that must survive.
struct FieldSpec {
    const char *name;
    int address;
    int msb;
    int lsb;
    bool shared;
};

// The order of creation and of the initial read.
constexpr FieldSpec FIELD_SPECS[] = {
    {"GC_M", 0, 7, 6, true},      {"GF_M", 0, 5, 0, true},      {"GX_M", 1, 6, 0, false},
    {"VOSS_M", 2, 6, 0, false},   {"VOSC_M", 3, 6, 0, false},   {"PHR_M", 4, 7, 7, true},
    {"PH_M", 4, 6, 0, true},      {"GC_N", 6, 7, 6, true},      {"GF_N", 6, 5, 0, true},
    {"GX_N", 7, 6, 0, false},     {"VOSS_N", 8, 6, 0, false},   {"VOSC_N", 9, 6, 0, false},
    {"PHR_N", 10, 7, 7, true},    {"PH_N", 10, 6, 0, true},     {"CIBM", 5, 3, 0, true},
    {"ENAC", 5, 7, 7, true},      {"MODE_ST", 18, 5, 4, true},  {"TEST", 24, 7, 0, false},
    {"MODEA", 11, 2, 0, true},    {"MODEB", 11, 6, 4, true},    {"LIN", 14, 4, 4, true},
    {"MPC", 15, 3, 0, true},      {"SPO_MT", 15, 7, 4, true},   {"OUT_ZERO", 17, 7, 5, true},
    {"OUT_MSB", 17, 4, 0, true},  {"OUT_LSB", 18, 3, 0, true},  {"SPO_BASE", 82, 3, 0, true},
    {"SPO_0", 82, 7, 4, true},    {"SPO_1", 83, 3, 0, true},    {"SPO_2", 83, 7, 4, true},
    {"SPO_3", 84, 3, 0, true},    {"SPO_4", 84, 7, 4, true},    {"SPO_5", 85, 3, 0, true},
    {"SPO_6", 85, 7, 4, true},    {"SPO_7", 86, 3, 0, true},    {"SPO_8", 86, 7, 4, true},
    {"SPO_9", 87, 3, 0, true},    {"SPO_10", 87, 7, 4, true},   {"SPO_11", 88, 3, 0, true},
    {"SPO_12", 88, 7, 4, true},   {"SPO_13", 89, 3, 0, true},   {"SPO_14", 89, 7, 4, true},
    {"CMD_MU", 117, 7, 0, false}, {"HARD_REV", 116, 7, 0, false}, {"STUP", 116, 4, 4, false},
    {"AN_MAX", 116, 3, 3, false}, {"AN_MIN", 116, 2, 2, false}, {"AM_MAX", 116, 1, 1, false},
    {"AM_MIN", 116, 0, 0, false},
};
// Ties the table to the count in the header, so adding a field means changing both.
static_assert(std::size(FIELD_SPECS) == ICMU150RegisterValueTable::FIELD_COUNT);

const std::vector<ICMU150RegisterValueTable::Field> &shared_fields()
{
    // Made once and never destroyed: every table object shares them.
    static const std::vector<ICMU150RegisterValueTable::Field> fields = [] {
        std::vector<ICMU150RegisterValueTable::Field> out;
        for (const FieldSpec &field : FIELD_SPECS)
            out.push_back({field.name, new ICMU50RegisterValue(field.address, field.msb, field.lsb, field.shared)});
        return out;
    }();
    return fields;
}

} // namespace

// Creates the fields now, so the registry is filled as soon as a table exists and not at the first
// lookup.
ICMU150RegisterValueTable::ICMU150RegisterValueTable()
{
    shared_fields();
}

const std::vector<ICMU150RegisterValueTable::Field> &ICMU150RegisterValueTable::fields() const
{
    return shared_fields();
}

// Names must match exactly; an unknown one throws, so a returned reference is always a real field.
ICMU50RegisterValue &ICMU150RegisterValueTable::operator[](const std::string &name) const
{
    for (const Field &f : fields())
        if (name == f.name)
            return *f.value;
    throw std::out_of_range("no iC-MU register field " + name);
}

// Compares addresses, so a field made outside the table gives an empty name.
std::string ICMU150RegisterValueTable::get_register_name_from_instance(const ICMU50RegisterValue *field) const
{
    for (const Field &f : fields())
        if (f.value == field)
            return f.name;
    return {};
}

// Acts on every table object at once, because they share the fields.
void ICMU150RegisterValueTable::forget_all() const
{
    for (const Field &f : fields())
        f.value->forget();
}

// The first number is the base-two logarithm of the period count, as 2 to the power 4 is 16. The
// other two add up to 10 in each row, and from 64 periods on they stay at 6 and 4. Other counts
// have no configuration.
std::optional<PeriodConfig> config_dict(int master_periods)
{
    switch (master_periods) {
    case 16:
        return PeriodConfig{4, 4, 6};
    case 32:
        return PeriodConfig{5, 5, 5};
    case 64:
        return PeriodConfig{6, 6, 4};
    case 128:
        return PeriodConfig{7, 6, 4};
    default:
        return std::nullopt;
    }
}

// Halves with each doubling of the periods: 16 gives 512 and 128 gives 64. Counts between powers
// of two round down, and zero or less counts as one period, giving 8192. The clamp keeps the shift
// from going negative for very large counts.
int track_error_scale(int master_periods)
{
    const int t = master_periods > 0 ? int(std::floor(std::log2(double(master_periods)))) : 0;
    return 1 << std::clamp(13 - t, 0, 13);
}

} // namespace icmu
