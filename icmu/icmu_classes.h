#pragma once
// The iC-MU chip's register model: each field is a bit field of one 8-bit register, read and
// written through the actuator's firmware with one of two packet sets (the output-shaft encoder,
// or on BLDC actuators the motor-shaft encoder), chosen for a whole run.
//
// The fields exist once per process and remember the last byte and value read, which lets a
// shared field be written without changing its neighbours' bits. That memory belongs to one chip:
// the table forgets it at every run start, device change and type change, so a byte read from
// another chip, or in an older run, is never written back.
#include "icmu/icmu_link.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

class CommConnection;
class ConnectionManager;

namespace icmu {

struct PacketSet {
    int read;
    int write;
    int parameters;
};
// ICMU_READ_REGISTER, ICMU_WRITE_REGISTER, ICMU_PARAMETERS
inline constexpr PacketSet OUTER_PACKETS{131, 224, 225};
// ICMU_INNER_READ_REGISTER, ICMU_INNER_WRITE_REGISTER, ICMU_INNER_PARAMETERS
inline constexpr PacketSet INNER_PACKETS{132, 79, 111};
inline constexpr int ICMU_RAW_STREAM = 133;

// Register addresses.
namespace ICMU50RegisterAddresses {
inline constexpr int GC_M_GF_M = 0, GX_M = 1, VOSS_M = 2, VOSC_M = 3, PHR_M_PH_M = 4, ENAC_CIBM = 5, GC_N_GF_N = 6,
                     GX_N = 7, VOSS_N = 8, VOSC_N = 9, PHR_N_PH_N = 10, MODEB_MODEA = 11, LIN = 14, SPO_MT_MPC = 15,
                     MODE_MT = 16, OUT_ZERO_OUT_MSB = 17, MODE_ST_OUT_LSB = 18, TEST = 24, SPO_0_BASE = 82,
                     SPO_2_1 = 83, SPO_4_3 = 84, SPO_6_5 = 85, SPO_8_7 = 86, SPO_10_9 = 87, SPO_12_11 = 88,
                     SPO_14_13 = 89, HARD_REV = 116, CMD_MU = 117, STATUS0 = 118;
// Every address above, in this order.
const std::vector<int> &all();
} // namespace ICMU50RegisterAddresses

class ICMU50RegisterValue {
public:
    // Why a write was not sent.
    enum class WriteResult { Sent = 0, NotRead = 1, TooWide = 2, NotConnected = 3 };

    ICMU50RegisterValue(int address, int msb, int lsb, bool shared);
    ~ICMU50RegisterValue();
    ICMU50RegisterValue(const ICMU50RegisterValue &) = delete;
    ICMU50RegisterValue &operator=(const ICMU50RegisterValue &) = delete;

    const int address;
    const int msb;
    const int lsb;
    const bool shared;
    // The mask of bits lsb..msb.
    int reg_bits() const { return ((1 << (msb - lsb + 1)) - 1) << lsb; }
    int max_value() const { return (1 << (msb - lsb + 1)) - 1; }

    // The last whole register byte known, and this field's last value.
    std::optional<int> reg_data;
    std::optional<int> reg_value;

    // Every field ever created, in creation order.
    static const std::vector<ICMU50RegisterValue *> &instances();
    // The packets every field reads and writes with (the outer encoder's unless switched).
    static int read_packet();
    static int write_packet();
    static void set_packets(const PacketSet &set);

    // read_packet with [address, 0], when connected.
    void send_read_register(IcmuLink &link, int device_id) const;
    // A read-register reply: 0 when it was for this field's address (and kept), 1 otherwise.
    int receive_callback(int device_id, int packet_id, const std::vector<int> &data);
    // The register byte: kept as reg_data of every field at this address, and this field's value
    // taken from it; reads of CMD_MU are never kept.
    void receive_register_data(int byte);
    // The byte a write of `value` sends, or why none.
    WriteResult register_byte_for(int value, int &byte) const;
    // Writes the field: the known register byte with this field's bits replaced.
    WriteResult send_register_value(IcmuLink &link, int device_id, int value) const;
    // Writes a whole byte.
    void send_register_data(IcmuLink &link, int device_id, int byte) const;
    void forget();

    // The reads' poll interval and the pause after a static read's request (tests shorten them).
    static inline std::chrono::milliseconds poll_interval{35};
    static inline std::chrono::milliseconds static_settle{10};
    static constexpr int READ_TRIES = 3;
    static constexpr int POLLS_PER_TRY = 3;

    // One register byte at a time for the whole process, on the GUI loop: the byte, -1 after
    // three unanswered tries, nothing when another read kept the register busy.
    static QCoro::Task<std::optional<int>> static_read(ConnectionManager *manager, CommConnection *connection,
                                                       int device_id, int address, int read_packet);
    static bool reading();
};

// The 49 fields of the chip, created once per process in the order of the initial read.
class ICMU150RegisterValueTable {
public:
    struct Field {
        const char *name;
        ICMU50RegisterValue *value;
    };
    static constexpr int FIELD_COUNT = 49;

    ICMU150RegisterValueTable();

    const std::vector<Field> &fields() const;
    // The field of that name; throws std::out_of_range for an unknown name.
    ICMU50RegisterValue &operator[](const std::string &name) const;
    std::string get_register_name_from_instance(const ICMU50RegisterValue *field) const;
    // Every field forgets its byte and value.
    void forget_all() const;
};

// The chip: the address list, the field table and the last capture's raw samples.
struct ICMU150Settings {
    const std::vector<int> &addresses = ICMU50RegisterAddresses::all();
    ICMU150RegisterValueTable table;
    std::vector<quint16> masterRaw;
    std::vector<quint16> noniusRaw;
};

// Master periods -> (MPC code, run-time OUT_MSB, run-time OUT_ZERO).
struct PeriodConfig {
    int mpc;
    int out_msb;
    int out_zero;
};
// Nothing for a period count other than 16, 32, 64 or 128.
std::optional<PeriodConfig> config_dict(int master_periods);
// The track-error scale of the nonius plot and margins: 2^(13 - log2 periods) (512 for 16).
int track_error_scale(int master_periods);

// The whole bytes of a decoded packet's data (bytes or integers).
std::vector<int> data_bytes(const PacketValue &value);

} // namespace icmu
