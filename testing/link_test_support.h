#pragma once
// Helpers for tests of the device link across processes: running a QCoro task to its end with
// what it threw, and a simulated device on a UDP socket on 127.0.0.1 that answers REQUEST
// packets.
#include "HC_Core/connections/simulator_devices.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "qt_test_support.h"
#include "task_outcome.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

// Runs a task to its end on the event loop, keeping its value or what it threw.
template <typename T>
TaskOutcome<T> run_task(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture_outcome(std::move(task)));
}

inline QCoro::Task<bool> as_bool_task(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

inline TaskOutcome<bool> run_task(QCoro::Task<> task) { return run_task(as_bool_task(std::move(task))); }

// A payload of little-endian 32-bit floats.
inline QByteArray float_payload(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values) {
        char b[4];
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    return out;
}

// A bus of boards with a memory, free of any transport (BoardBus), and its UDP end (UdpDevice); its
// serial end on a pseudo-terminal is PtyBoardDevice (pty_board_device.h). Every frame the bus gets
// is recorded. Boards keep what is
// written to them per (device, packet) in `memory`, and a REQUEST is answered with one frame per
// requested id: from the memory when it holds the packet, else made by `reply` (default:
// POSITION-style floats 1.5). A REQUEST with the PROTOCOL_V2 option lists two-byte ids (packets
// above 255), and those are answered in frames with the option as the boards do. Packets in `silent` are never answered, writes of packets in
// `refused` are not kept, and SAVE [0] moves a board's SAVE counter only while its MODE is
// FACTORY, as the boards do (with keeps_writes on). `on_frame` sees every frame that is no REQUEST (a script that
// answers commands); send() injects frames.
//
// It also hosts board objects per device id on the simulated boards' interface (host<T>()): such a
// board gets every frame for its id (and for all boards, 255) decoded, answers the REQUESTs it
// can (the rest are answered from the memory as above) and is stepped every millisecond, so it
// can stream by itself.
class BoardBus {
public:
    BoardBus() = default;
    virtual ~BoardBus() { board_clock.stop(); }
    BoardBus(const BoardBus &) = delete;
    BoardBus &operator=(const BoardBus &) = delete;

    // A board of type T for device_id, made as T(device_id, send function, args...).
    template <typename T, typename... Args>
    T &host(int device_id, Args &&...args)
    {
        auto board = std::make_unique<T>(device_id, board_sender(), std::forward<Args>(args)...);
        T &kept = *board;
        boards[device_id] = std::move(board);
        if (!board_clock.isActive()) {
            board_clock.setTimerType(Qt::PreciseTimer);
            board_clock.setInterval(1);
            QObject::connect(&board_clock, &QTimer::timeout, [this] {
                for (auto &[id, b] : boards)
                    b->step();
            });
            board_clock.start();
        }
        return kept;
    }
    // How a hosted board puts a packet on the bus.
    SimulatorSendFn board_sender()
    {
        return [this](int device_id, int packet_id, const PacketValue &value) {
            if (!has_peer())
                return;
            try {
                send(zvl_protocol::encode_packet(device_id, packet_id, zvl_packet_values::encode_value(packet_id, value)));
            } catch (const std::exception &) {
            }
        };
    }

    // Complete frames that came from the station (each ended by its zero, or in ZVSS its line
    // end): recorded, given to the boards, kept and answered.
    void take(const QByteArray &bytes)
    {
        bytes_received += bytes.size();
        if (kind == CommsProtocol::ZVSS) {
            for (const QByteArray &line : zvl_protocol::packet_splitter(bytes, CommsProtocol::ZVSS).frames)
                if (const auto p = parse_zvss_line(line)) {
                    ++zvss_frames;
                    handle(*p, std::nullopt);
                }
            return;
        }
        for (const QByteArray &frame : zvl_protocol::packet_splitter(bytes).frames) {
            if (frame.isEmpty())
                continue;
            const auto z = zvl_packet_functions::parse_zvl_packet(frame);
            handle(zvl_protocol::ParsedPacket{z.device_id, z.packet_id, z.payload}, z.option);
        }
    }
    // One frame from the station: recorded, kept or handed to on_frame, a REQUEST answered.
    void handle(const zvl_protocol::ParsedPacket &p, std::optional<PacketOption> option)
    {
        received.push_back(p);
        if (to_boards(p, option))
            return;
        if (p.packet_id != static_cast<int>(PacketID::REQUEST)) {
            if (keeps_writes)
                keep(p.device_id, p.packet_id, p.payload);
            if (on_frame)
                on_frame(p);
            return;
        }
        if (!answer)
            return;
        QByteArray out;
        for (const int packet : requested_ids(p.payload, option)) {
            if (silent.count({p.device_id, packet}) || silent.count({ANY_BOARD, packet}) || (loses && loses(p.device_id, packet)))
                continue;
            const auto kept = memory.find({p.device_id, packet});
            const QByteArray frame = frame_out(p.device_id, packet, kept != memory.end() ? kept->second : reply(p.device_id, packet));
            unframed_answers += frame.isEmpty() ? 1 : 0;
            out += frame;
        }
        if (!out.isEmpty())
            write_out(out);
    }
    // A frame to the station in the bus's kind.
    QByteArray frame_out(int device_id, int packet_id, const QByteArray &payload) const
    {
        if (kind != CommsProtocol::ZVSS)
            return zvl_protocol::encode_packet(device_id, packet_id, payload);
        // A board's ZVSS line starts with "$" (the station's with "#").
        QByteArray line = zvl_protocol::encode_packet(device_id, packet_id, payload, CommsProtocol::ZVSS);
        if (!line.isEmpty())
            line[0] = '$';
        return line;
    }
    // A ZVSS line from the station ("#" where a board's line has "$").
    static std::optional<zvl_protocol::ParsedPacket> parse_zvss_line(QByteArray line)
    {
        if (line.isEmpty() || line[0] != '#')
            return std::nullopt;
        line[0] = '$';
        zvl_protocol::ParsedPacket p = zvl_protocol::parse_packet(line, CommsProtocol::ZVSS);
        if (p.is_empty())
            return std::nullopt;
        return p;
    }
    // Hands a frame to the hosted boards it is for; true when one of them took it whole (a REQUEST
    // to a hosted board, answered by the board or from the memory).
    bool to_boards(const zvl_protocol::ParsedPacket &p, std::optional<PacketOption> option)
    {
        if (boards.empty())
            return false;
        const bool request = p.packet_id == static_cast<int>(PacketID::REQUEST);
        const auto hosted = boards.find(p.device_id);
        if (request && hosted != boards.end()) {
            QByteArray out;
            for (const int packet : requested_ids(p.payload, option)) {
                if (silent.count({p.device_id, packet}) || silent.count({ANY_BOARD, packet}) || (loses && loses(p.device_id, packet)))
                    continue;
                if (auto value = hosted->second->answer(packet)) {
                    try {
                        out += zvl_protocol::encode_packet(p.device_id, packet,
                                                           zvl_packet_values::encode_value(packet, *value));
                    } catch (const std::exception &) {
                    }
                    continue;
                }
                const auto kept = memory.find({p.device_id, packet});
                out += zvl_protocol::encode_packet(p.device_id, packet,
                                                   kept != memory.end() ? kept->second : reply(p.device_id, packet));
            }
            if (answer && !out.isEmpty())
                write_out(out);
            return true;
        }
        if (request)
            return false;
        const auto value = zvl_packet_values::decode_payload(p.device_id, p.packet_id, p.payload, CommsProtocol::ZVL,
                                                             option, false);
        if (!value)
            return false;
        for (auto &[id, board] : boards)
            if (id == p.device_id || p.device_id == SimulatorBaseDevice::BROADCAST_ID)
                board->packet_received(p.device_id, p.packet_id, *value);
        return false;
    }

    static std::vector<int> requested_ids(const QByteArray &payload, std::optional<PacketOption> option)
    {
        std::vector<int> ids;
        if (option && has_flag(*option, PacketOption::PROTOCOL_V2)) {
            for (qsizetype i = 0; i + 1 < payload.size(); i += 2)
                ids.push_back(quint8(payload[i]) | quint8(payload[i + 1]) << 8);
        } else {
            for (char id : payload)
                ids.push_back(quint8(id));
        }
        return ids;
    }
    // Sends frames to the station as the device would.
    void send(const QByteArray &bytes) { write_out(bytes); }
    void send(int device_id, int packet_id, const QByteArray &payload)
    {
        send(zvl_protocol::encode_packet(device_id, packet_id, payload));
    }

    void keep(int device_id, int packet_id, const QByteArray &payload)
    {
        const int save = static_cast<int>(PacketID::SAVE);
        if (refused.count(packet_id))
            return;
        for (const int board : {device_id, ANY_BOARD})
            if (const auto own = keeps_own.find({board, packet_id}); own != keeps_own.end()) {
                memory[{device_id, packet_id}] = own->second;
                return;
            }
        if (packet_id == save) {
            const auto mode = memory.find({device_id, static_cast<int>(PacketID::MODE)});
            if (mode != memory.end() && !mode->second.isEmpty() && quint8(mode->second[0]) == 8 /* FACTORY */) {
                ++saves[device_id];
                memory[{device_id, save}] = int_payload(saves[device_id]);
            }
            return;
        }
        // A bare write of no data is no write.
        if (!payload.isEmpty())
            memory[{device_id, packet_id}] = payload;
    }
    // What the board keeps for (device, packet); empty when nothing.
    QByteArray kept(int device_id, int packet_id) const
    {
        const auto it = memory.find({device_id, packet_id});
        return it == memory.end() ? QByteArray() : it->second;
    }
    // The float payloads of the frames of `packet` to `device_id` received so far, in order.
    std::vector<std::vector<float>> frames_of(int packet, int device_id) const
    {
        std::vector<std::vector<float>> out;
        for (const auto &p : received)
            if (p.packet_id == packet && p.device_id == device_id) {
                std::vector<float> values(size_t(p.payload.size()) / 4);
                std::memcpy(values.data(), p.payload.constData(), values.size() * 4);
                out.push_back(std::move(values));
            }
        return out;
    }
    // The modes the station told the board, in order.
    std::vector<quint8> modes_sent(int device_id) const
    {
        std::vector<quint8> out;
        for (const auto &p : received)
            if (p.device_id == device_id && p.packet_id == static_cast<int>(PacketID::MODE) && !p.payload.isEmpty())
                out.push_back(quint8(p.payload[0]));
        return out;
    }
    static QByteArray int_payload(int32_t v)
    {
        char b[4];
        std::memcpy(b, &v, 4);
        return QByteArray(b, 4);
    }

    // The frames the bus speaks: ZVL, or the older ZVSS text lines (switched by the test when the
    // station switches its link); frames of the ZVSS kind received so far.
    CommsProtocol kind = CommsProtocol::ZVL;
    int zvss_frames = 0;
    // Answers that could not be framed (a payload longer than a frame holds): never sent, so the
    // station saw no answer at all.
    int unframed_answers = 0;
    std::map<std::pair<int, int>, QByteArray> memory;
    // Off: writes are only recorded (what the link tests expect of a plain device).
    bool keeps_writes = false;
    // (device, packet) never answered; device ANY_BOARD for every board.
    static constexpr int ANY_BOARD = -1;
    std::set<std::pair<int, int>> silent;
    // Asked for each requested (device, packet): true loses that one reply (a script's lost report).
    std::function<bool(int, int)> loses;
    std::set<int> refused;
    // (device, packet) -> payload: a board that keeps its own value. A write of the packet is taken
    // but the board answers this payload (100.2 where 100.0 was written). Device ANY_BOARD for
    // every board.
    std::map<std::pair<int, int>, QByteArray> keeps_own;
    std::map<int, int32_t> saves;
    std::function<void(const zvl_protocol::ParsedPacket &)> on_frame;
    std::vector<zvl_protocol::ParsedPacket> received;
    qint64 bytes_received = 0;
    bool answer = true;
    std::function<QByteArray(int, int)> reply = [](int, int) { return float_payload({1.5f}); };
    std::map<int, std::unique_ptr<SimulatorBaseDevice>> boards;
    QTimer board_clock;

protected:
    // Whether the station is known to listen (a UDP peer has sent something).
    virtual bool has_peer() const = 0;
    // Bytes to the station.
    virtual void write_out(const QByteArray &bytes) = 0;
};

// The bus behind a UDP socket on 127.0.0.1: answers go to whoever sent last.
class UdpDevice : public BoardBus {
public:
    UdpDevice()
    {
        // The socket is watched by the loop of the application that exists when it binds: bound
        // before one exists (a fixture member made before the fixture starts Qt), it would never
        // report a datagram. Tests that draw make their GUI application first (GuiAppFirst).
        qt_test_app();
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] { read(); });
    }
    ~UdpDevice() override { board_clock.stop(); }
    quint16 port() const { return socket.localPort(); }

    void read()
    {
        while (socket.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 from_port = 0;
            QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(datagram.data(), datagram.size(), &from, &from_port);
            peer = from;
            peer_port = from_port;
            take(datagram);
        }
    }

    QUdpSocket socket;
    QHostAddress peer;
    quint16 peer_port = 0;

protected:
    bool has_peer() const override { return peer_port != 0; }
    void write_out(const QByteArray &bytes) override { socket.writeDatagram(bytes, peer, peer_port); }
};
