/*
 * Numbers the instructions, lists them by name in a table, and converts between kinds of link and
 * the instructions that select them. The two conversions are constexpr, and the one from
 * instruction to link searches by calling the other, so the pairing is written down once. A new
 * instruction needs an enum member and a table row; a new kind of link also needs a case in the
 * switch and an entry in the search list.
 */
#pragma once
// The instructions the GUI process and the connection server exchange over the instruction
// channel. The id is the first payload byte of an instruction frame.
#include "HC_Core/comm_type.h"
#include "HC_Core/enums/enum_table.h"

#include <array>
#include <optional>

// The numbers are what both processes exchange, so changing one breaks an end that was built with
// the old value. As the id travels in a single byte, values must stay below 256.
enum class CommsInstructionID : int {
    SET_CONNECTION_NONE = 1,
    SET_CONNECTION_SERIAL = 2,
    SET_CONNECTION_UDP = 3,
    SET_CONNECTION_TCP = 4,
    SET_CONNECTION_SERIAL_FTDI = 5,
    RESET_CONNECTION = 9,
    START_CONNECTION = 10,
    STOP_CONNECTION = 11,
    GET_CONNECTED = 12, // server to GUI, unasked: the link's connected flag
    TOGGLE_HALF_DUPLEX = 13,
    SET_COMMS_PROTOCOL = 14,
    SEND_PACKET = 20,
    REQUEST = 21,
    SEND_CONTROL_PACKET = 22,
    ADD_MA_SLAVE = 23,
    REMOVE_MA_SLAVE = 24,
    DELETE_CONNECTION = 25,
    MA_SET_FILTERED_BIDIRECTIONAL = 26,
    SET_CONNECTION_SIMULATOR = 27,
};

// The size is written out and must grow with the enum: a row too many does not compile, while
// std::array fills the place of a forgotten row with an empty entry.
inline constexpr std::array<EnumEntry<CommsInstructionID>, 19> CommsInstructionID_members{{
    {"SET_CONNECTION_NONE", CommsInstructionID::SET_CONNECTION_NONE},
    {"SET_CONNECTION_SERIAL", CommsInstructionID::SET_CONNECTION_SERIAL},
    {"SET_CONNECTION_UDP", CommsInstructionID::SET_CONNECTION_UDP},
    {"SET_CONNECTION_TCP", CommsInstructionID::SET_CONNECTION_TCP},
    {"SET_CONNECTION_SERIAL_FTDI", CommsInstructionID::SET_CONNECTION_SERIAL_FTDI},
    {"RESET_CONNECTION", CommsInstructionID::RESET_CONNECTION},
    {"START_CONNECTION", CommsInstructionID::START_CONNECTION},
    {"STOP_CONNECTION", CommsInstructionID::STOP_CONNECTION},
    {"GET_CONNECTED", CommsInstructionID::GET_CONNECTED},
    {"TOGGLE_HALF_DUPLEX", CommsInstructionID::TOGGLE_HALF_DUPLEX},
    {"SET_COMMS_PROTOCOL", CommsInstructionID::SET_COMMS_PROTOCOL},
    {"SEND_PACKET", CommsInstructionID::SEND_PACKET},
    {"REQUEST", CommsInstructionID::REQUEST},
    {"SEND_CONTROL_PACKET", CommsInstructionID::SEND_CONTROL_PACKET},
    {"ADD_MA_SLAVE", CommsInstructionID::ADD_MA_SLAVE},
    {"REMOVE_MA_SLAVE", CommsInstructionID::REMOVE_MA_SLAVE},
    {"DELETE_CONNECTION", CommsInstructionID::DELETE_CONNECTION},
    {"MA_SET_FILTERED_BIDIRECTIONAL", CommsInstructionID::MA_SET_FILTERED_BIDIRECTIONAL},
    {"SET_CONNECTION_SIMULATOR", CommsInstructionID::SET_CONNECTION_SIMULATOR},
}};
// Checked while compiling, because a receiver could not tell two instructions with the same number
// apart.
static_assert(enum_values_unique(CommsInstructionID_members));

template <>
struct EnumMembers<CommsInstructionID> {
    // A reference, so code that starts from the enum type reads the same single table.
    static constexpr const auto &table = CommsInstructionID_members;
};

// The set-connection instruction that gives a connection this kind of link; nothing for the
// reserved kind.
constexpr std::optional<CommsInstructionID> set_connection_instruction(CommType type)
{
    // Without a default label, compilers can warn when a new kind of link is not handled here.
    switch (type) {
    case CommType::NONE: return CommsInstructionID::SET_CONNECTION_NONE;
    case CommType::SERIAL: return CommsInstructionID::SET_CONNECTION_SERIAL;
    case CommType::UDP: return CommsInstructionID::SET_CONNECTION_UDP;
    case CommType::TCP: return CommsInstructionID::SET_CONNECTION_TCP;
    case CommType::SERIAL_FTDI: return CommsInstructionID::SET_CONNECTION_SERIAL_FTDI;
    case CommType::SIMULATOR: return CommsInstructionID::SET_CONNECTION_SIMULATOR;
    case CommType::SERIAL_LIBFTDI: break;
    }
    return std::nullopt;
}

// The kind of link a set-connection instruction gives; nothing for other instructions.
constexpr std::optional<CommType> set_connection_type(int instruction_id)
{
    // Tries each kind and compares its instruction number: 27 matches SIMULATOR, while 10
    // (START_CONNECTION) matches none and falls through to nullopt. SERIAL_LIBFTDI is not listed,
    // as it has no instruction to match.
    for (CommType t : {CommType::NONE, CommType::SERIAL, CommType::UDP, CommType::TCP, CommType::SERIAL_FTDI,
                       CommType::SIMULATOR})
        if (set_connection_instruction(t) && to_int(*set_connection_instruction(t)) == instruction_id)
            return t;
    return std::nullopt;
}
