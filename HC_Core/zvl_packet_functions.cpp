#include "HC_Core/zvl_packet_functions.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/frame_coding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>
#include <mutex>

namespace zvl_packet_functions {
namespace {

spdlog::logger &log()
{
    static const auto logger = getLogger("HC_Core.zvl_packet_functions");
    return *logger;
}

// The library's two entry points, resolved once.
struct Drivers {
    decltype(&coms_encodePacket) encode = nullptr;
    decltype(&coms_decodePacket) decode = nullptr;
};

// Where the library comes from; function-local so that a test may set the path from a static
// initialiser of its own.
struct LoaderState {
    std::mutex mutex;
    QString path_override;
    bool load_tried = false;
};

LoaderState &loader()
{
    static LoaderState state;
    return state;
}

struct PlatformLibrary {
    const char *file;
    const char *message; // logged with the chosen path
};

constexpr PlatformLibrary platform_library()
{
#if defined(_WIN32)
    return {"libhs1_drivers_windows_x86_64.dll", "Running windows x86 64 tests on: {}"};
#elif defined(__aarch64__)
    return {"libhs1_drivers_linux_aarch64.so", "Running linux aarch64 tests on: {}"};
#elif defined(__x86_64__)
    return {"libhs1_drivers_linux_x86_64.so", "running linux x86 64 tests on: {}"};
#else
    // No build exists for this processor; the x86-64 file is tried and its load failure reported.
    return {"libhs1_drivers_linux_x86_64.so", "ARCH NOT FOUND: Defaulting to linux x86 64: {}"};
#endif
}

Drivers load_drivers()
{
    QString path;
    {
        LoaderState &state = loader();
        std::lock_guard lock(state.mutex);
        state.load_tried = true;
        path = state.path_override;
    }
    if (path.isEmpty())
        path = default_library_path();
    log().info(fmt::runtime(platform_library().message), path.toStdString());
    log().info("IMPORTING HS1 DRIVERS");
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        log().error("Unable to load the frame codec library: no absolute path to it (\"{}\"); "
                    "no frame can be sent or read",
                    path.toStdString());
        return {};
    }
    if (!QFileInfo::exists(path)) {
        log().error("Unable to load the frame codec library: {} does not exist; no frame can be sent or read",
                    path.toStdString());
        return {};
    }
    // Kept for the life of the process: the resolved functions are used until it exits.
    static QLibrary library;
    library.setFileName(path);
    if (!library.load()) {
        log().error("Unable to load the frame codec library {}: {}; no frame can be sent or read",
                    path.toStdString(), library.errorString().toStdString());
        return {};
    }
    Drivers d;
    d.encode = reinterpret_cast<decltype(d.encode)>(library.resolve("coms_encodePacket"));
    d.decode = reinterpret_cast<decltype(d.decode)>(library.resolve("coms_decodePacket"));
    const auto crc = reinterpret_cast<decltype(&crc8)>(library.resolve("crc8"));
    if (!d.encode || !d.decode || !crc) {
        log().error("The frame codec library {} lacks coms_encodePacket, coms_decodePacket or crc8; "
                    "no frame can be sent or read",
                    path.toStdString());
        return {};
    }
    // A wrong file would put wrong checksums on every frame; and the library fills its CRC table on
    // its first call, which must not happen on two threads at once: this call, made while the
    // load is still exclusive, does both.
    static constexpr uint8_t check_text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    if (crc(0xFF, check_text, sizeof check_text) != 0x7B) {
        log().error("The frame codec library {} gives a wrong CRC-8 check value; it is not used and no frame can "
                    "be sent or read",
                    path.toStdString());
        return {};
    }
    return d;
}

// Loaded on first use, once per process (a function-local static is initialised exactly once,
// whichever thread gets there first).
const Drivers *drivers()
{
    static const Drivers table = load_drivers();
    return table.encode ? &table : nullptr;
}

} // namespace

QString library_file_name() { return QString::fromLatin1(platform_library().file); }

QString default_library_path()
{
    if (!QCoreApplication::instance())
        return {};
    return QDir(QCoreApplication::applicationDirPath()).filePath("HC_Core/hs1_drivers/lib/" + library_file_name());
}

bool set_library_path(const QString &absolute_path)
{
    LoaderState &state = loader();
    std::lock_guard lock(state.mutex);
    if (state.load_tried) {
        log().warn("set_library_path(): the frame codec library is already loaded; {} is not used",
                   absolute_path.toStdString());
        return false;
    }
    state.path_override = absolute_path;
    return true;
}

bool library_loaded() { return drivers() != nullptr; }

QByteArray encode_zvl_packet(int device_id, int packet_id, QByteArrayView payload, std::optional<PacketOption> option)
{
    // Checked before anything is narrowed to the library's 8- and 16-bit arguments, so an id or a
    // length that does not fit can never wrap into another, valid-looking frame.
    const qsizetype length = payload.size() + PKT_HEADER_LEN;
    if (device_id < 0 || device_id > 255) {
        log().warn("encode_zvl_packet(): device id ({}) does not fit one byte", device_id);
        return {};
    }
    if (packet_id < 0 || packet_id > 0xFFFF) {
        log().warn("encode_zvl_packet(): unsupported packet ID");
        return {};
    }
    if (payload.size() > DATA_BYTES_PER_PACKET) {
        log().warn("encode_zvl_packet(): length ({}) is greater than MAX_PACKET_DATA_SIZE ({})", length,
                   MAX_PACKET_DATA_SIZE);
        return {};
    }
    const Drivers *d = drivers();
    if (!d) {
        log().warn("encode_zvl_packet(): the frame codec library is not loaded; nothing encoded");
        return {};
    }
    uint8_t data[DATA_BYTES_PER_PACKET];
    if (!payload.isEmpty())
        std::memcpy(data, payload.data(), size_t(payload.size()));
    packet_t p;
    p.useOption = option ? 1 : 0;
    const uint8_t option_byte = option ? to_int(*option) : 0;
    const int32_t ret = d->encode(&p, uint8_t(device_id), uint16_t(packet_id), uint8_t(length), data, option_byte);
    switch (ret) {
    case COMS_OK:
        return QByteArray(reinterpret_cast<const char *>(p.transmitData), p.length);
    case COMS_ERR_LENGTH_SHORT:
        log().warn("encode_zvl_packet(): length ({}) is less than PKT_HEADER_LEN ({})", length, PKT_HEADER_LEN);
        break;
    case COMS_ERR_LENGTH_LONG:
        log().warn("encode_zvl_packet(): length ({}) is greater than MAX_PACKET_DATA_SIZE ({})", length,
                   MAX_PACKET_DATA_SIZE);
        break;
    case COMS_ERR_CODE_OR_COBS:
        log().warn("encode_zvl_packet(): unsupported packet ID");
        break;
    default:
        log().warn("encode_zvl_packet(): unknown error code");
        break;
    }
    return {};
}

ZvlPacket parse_zvl_packet(QByteArrayView packet_in) { return parse_zvl_packet(packet_in, nullptr); }

ZvlPacket parse_zvl_packet(QByteArrayView packet_in, std::string *problem)
{
    ZvlPacket out;
    const auto warn = [problem](std::string text) {
        if (problem)
            *problem = std::move(text);
        else
            log().warn("{}", text);
    };
    if (packet_in.isEmpty())
        return out;
    // With its terminator the frame is packet_in + 0x00; the length byte is third from its end.
    const qsizetype total = packet_in.size() + 1;
    const qsizetype n = total >= 3 ? (uint8_t(packet_in[total - 3]) & 0x7F) : 0;
    if (total < 3 || n + 2 > total) {
        warn("parse_zvl_packet(): missing data in packet. Data is corrupt.");
        return out;
    }
    // Bytes in front of the frame (a partial frame, line noise) are cut off here.
    const QByteArrayView kept = packet_in.last(n + 1);
    const qsizetype frame_length = n + 2;
    if (frame_length > DATA_BYTES_PER_PACKET) {
        warn(fmt::format("parse_packet(): packet_in is too large to parse. packet_in: {} 00",
                         frame_coding::to_hex(kept)));
        return out;
    }
    const Drivers *d = drivers();
    if (!d) {
        warn("parse_zvl_packet(): the frame codec library is not loaded; frame dropped");
        return out;
    }
    uint8_t frame[DATA_BYTES_PER_PACKET];
    std::memcpy(frame, kept.data(), size_t(n + 1));
    frame[n + 1] = PKT_TERMINATING_BYTE;
    packet_t p;
    p.length = 0;
    const int32_t ret = d->decode(&p, frame, uint8_t(frame_length));
    if (ret == COMS_OK) {
        out.device_id = p.address;
        out.packet_id = p.code;
        out.payload.resize(p.length - PKT_HEADER_LEN);
        std::memcpy(out.payload.data(), p.data, size_t(p.length - PKT_HEADER_LEN));
        if (p.useOption == 1)
            out.option = static_cast<PacketOption>(p.option);
        return out;
    }
    const auto shown = [&] { return frame_coding::to_hex(kept) + " 00"; };
    switch (ret) {
    case COMS_ERR_LENGTH_SHORT:
        warn(fmt::format("parse_zvl_packet(): length ({}) is less than PKT_HEADER_LEN ({}). packet_in: {}", p.length,
                         PKT_HEADER_LEN, shown()));
        break;
    case COMS_ERR_LENGTH_LONG:
        warn(fmt::format("parse_zvl_packet(): length ({}) is greater than MAX_PACKET_DATA_SIZE ({}). packet_in: {}",
                         p.length, MAX_PACKET_DATA_SIZE, shown()));
        break;
    case COMS_ERR_CODE_OR_COBS:
        warn(fmt::format("parse_zvl_packet(): COBS decoding error. packet_in: {}", shown()));
        break;
    case COMS_ERR_CRC:
        warn(fmt::format("parse_zvl_packet(): CRC error. packet_in: {}", shown()));
        break;
    case COMS_ERR_NO_TERMINATOR:
        warn(fmt::format("parse_zvl_packet(): packet does not end with PKT_TERMINATING_BYTE. packet_in: {}", shown()));
        break;
    case COMS_ERR_LENGTH_MISMATCH:
        warn(fmt::format("parse_zvl_packet(): length ({}) does not match buff length ({}). packet_in: {}", frame_length,
                         n, shown()));
        break;
    default:
        warn(fmt::format("parse_zvl_packet(): unknown error code {}. packet_in: {}", ret, shown()));
        break;
    }
    return out;
}

} // namespace zvl_packet_functions
