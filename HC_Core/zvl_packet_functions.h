#pragma once
// Binding of the frame codec library (libhs1_drivers_<os>_<arch>): every ZVL device frame the
// station sends or reads passes through it. The library is loaded once per process, on first use,
// by absolute path from the program's folder, so no search path can put another file in its place.
// Free of the Qt event loop: usable from any thread and in the sanitizer build.
#include "HC_Core/enums/comms_protocol.h"
#include "hs1_drivers.h" // packet_t, DATA_BYTES_PER_PACKET and the other frame constants

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>

namespace zvl_packet_functions {

struct ZvlPacket {
    int device_id = 0;
    int packet_id = 0;
    QByteArray payload;
    // The frame's option flags (bits 0-2), or nothing when the frame has no option byte.
    std::optional<PacketOption> option;

    // The codecs' "nothing decoded" result: device 0, packet 0.
    bool is_empty() const { return device_id == 0 && packet_id == 0; }
    friend bool operator==(const ZvlPacket &, const ZvlPacket &) = default;
};

// One frame, terminator included. With an option (any value, 0 included) the frame carries an
// option byte. Failures (ids out of range, payload too long for a frame, library missing) log a
// warning and give empty bytes.
QByteArray encode_zvl_packet(int device_id, int packet_id, QByteArrayView payload,
                             std::optional<PacketOption> option = std::nullopt);

// One frame without its 0x00 terminator; bytes in front of the frame are cut off. Anything that
// does not decode logs a warning and gives the empty result (0, 0, no bytes, no option).
ZvlPacket parse_zvl_packet(QByteArrayView packet_in);
// The same, with the warning's text put into *problem instead of the log (left as it was when the
// frame decodes): a link that reads a peer's frames decides how often to say so.
ZvlPacket parse_zvl_packet(QByteArrayView packet_in, std::string *problem);

// The library's file name on this platform, e.g. "libhs1_drivers_linux_x86_64.so".
QString library_file_name();
// <program folder>/HC_Core/hs1_drivers/lib/<library_file_name()>; empty without an application object.
QString default_library_path();
// Loads the library from this absolute path instead of the program's folder (tests, fuzzers and
// tools that do not live beside the library). Only before the first encode or decode: later it
// logs a warning and returns false.
bool set_library_path(const QString &absolute_path);
// Loads the library now if that has not been tried yet; true when it is usable.
bool library_loaded();

} // namespace zvl_packet_functions
