// The connection handle against the real connection server child and devices on 127.0.0.1 and a
// pseudo-terminal.
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/zvl_packet_functions.h"
#include "link_handle_fixture.h"
#include "pty_pair.h"

#include <QUdpSocket>

#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int POSITION = static_cast<int>(PacketID::POSITION);
constexpr int REQUEST = static_cast<int>(PacketID::REQUEST);

// The frame ends with the zero that closes it on the wire; tests that compare it with the result
// of read() add or remove that byte.
QByteArray position_frame(int device_id, float value)
{
    return zvl_packet_functions::encode_zvl_packet(device_id, POSITION, float_payload({value}));
}

class CommConnectionOffline : public LinkHandleTest {
protected:
    void SetUp() override { start(false); }
};

class CommConnectionLinked : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(CommConnectionOffline, NamesTakeTheSmallestFreeNumber)
{
    CommConnection *a = new_handle();
    new_handle();
    CommConnection *c = new_handle();
    EXPECT_EQ(a->name, "Connection 1");
    EXPECT_EQ(c->name, "Connection 3");
    // Erasing the second entry ends that handle and frees number 2, which the next handle takes.
    // With 1 to 3 in use again, the one after it gets 4.
    handles.erase(handles.begin() + 1); // "Connection 2" goes
    EXPECT_EQ(new_handle()->name, "Connection 2");
    EXPECT_EQ(new_handle()->name, "Connection 4");

    EXPECT_EQ(CommConnection::connections().front(), fallback.get());
    EXPECT_EQ(CommConnection::get_connection_with_name("Connection 3"), c);
    // The two lookups differ on a miss: get_connection_with_name gives null,
    // get_connection_from_name gives the fallback handle, so only the first tells the caller that
    // a name is unknown.
    EXPECT_EQ(CommConnection::get_connection_with_name("nothing"), nullptr);
    EXPECT_EQ(CommConnection::get_connection_from_name("nothing"), fallback.get());
    EXPECT_THROW(a->set_type(42), std::invalid_argument);
}

TEST_F(CommConnectionOffline, ReceiveBufferKeepsTheNewestBytesAndFramesSurviveSplitReads)
{
    CommConnection *c = new_handle();
    QByteArray big(5000, '\x01');
    // The pattern runs from 1 to 251 and holds no zero, so none of it closes a frame.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i % 251 + 1);
    c->on_bytes(big);
    EXPECT_EQ(c->buffered_bytes(), CommConnection::BUFF_SIZE);
    c->clear_bytes();
    // 3000 + 2000 bytes reach the limit over two calls, where the part above did it in one.
    c->on_bytes(QByteArray(3000, '\x02'));
    c->on_bytes(big.left(2000));
    EXPECT_EQ(c->buffered_bytes(), CommConnection::BUFF_SIZE);
    c->clear_bytes();

    const QByteArray one = position_frame(1, 1.0f), two = position_frame(2, 2.0f);
    // One whole frame and the first three bytes of the next: the first read may return only the
    // whole one.
    c->on_bytes(one + two.left(3));
    auto frames = c->read();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0] + QByteArray(1, '\0'), one);
    EXPECT_TRUE(c->read().empty()); // nothing new: the half frame waits
    c->on_bytes(two.mid(3));
    frames = c->read();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0] + QByteArray(1, '\0'), two);
    EXPECT_TRUE(c->time_of_last_bytes().has_value());
}

TEST_F(CommConnectionOffline, DroppedFramesLeaveTheHalfFrameForTheNextRead)
{
    const QByteArray one = position_frame(1, 1.0f), two = position_frame(2, 2.0f);
    struct Case {
        const char *name;
        std::vector<QByteArray> chunks_with_drops_between;
        std::vector<QByteArray> then_read;
    };
    // Between two chunks the frames received so far are dropped. Only frames whose closing zero
    // has arrived may go: after one + two.left(3), the later two.mid(3) must still complete the
    // second frame.
    const std::vector<Case> cases{
        {"whole frames go", {one + two}, {}},
        {"a frame cut after a whole one", {one + two.left(3), two.mid(3)}, {two}},
        {"a frame cut twice", {two.left(2), two.mid(2, 3), two.mid(5)}, {two}},
        {"a frame cut at its start", {one, two}, {two}},
    };
    for (const Case &k : cases) {
        CommConnection *c = new_handle();
        for (size_t i = 0; i < k.chunks_with_drops_between.size(); ++i) {
            if (i > 0)
                c->drop_received_frames();
            c->on_bytes(k.chunks_with_drops_between[i]);
        }
        // A single chunk has no gap for a drop, so the case that expects nothing drops here, after
        // its last chunk.
        if (k.then_read.empty())
            c->drop_received_frames();
        std::vector<QByteArray> expected;
        for (const QByteArray &f : k.then_read)
            expected.push_back(f.chopped(1));
        EXPECT_EQ(c->read(), expected) << k.name;
        // Reading the last frame also empties the buffer, so no byte of a dropped frame is left
        // behind.
        EXPECT_EQ(c->buffered_bytes(), 0) << k.name;
    }
}

TEST_F(CommConnectionOffline, WithoutALinkNothingIsSentAndSendRawSaysSo)
{
    CommConnection *c = new_handle();
    EXPECT_EQ(c->send(1, POSITION, PacketValue::floats({1.0f})), 0);
    EXPECT_EQ(c->send_control(1, POSITION, PacketValue::floats({1.0f})), 0);
    // The failure values differ: send, send_control and send_bytes report 0 when nothing is sent,
    // while send_raw reports -1, so its callers must test for a negative number.
    EXPECT_EQ(c->send_raw("abc"), -1);
    EXPECT_EQ(c->send_bytes("abc"), 0);
    EXPECT_FALSE(c->connected());
}

// A MODE sent now makes every MODE still queued for its device (for any device, when sent to all)
// out of date: drained after it, such an entry would undo a stop. What the queue's own drain sends
// is older than what is still queued, and replaces nothing.
TEST_F(CommConnectionOffline, AModeSentNowDropsQueuedModesThatWouldGoAfterIt)
{
    constexpr int MODE = static_cast<int>(PacketID::MODE);
    CommConnection *c = new_handle();
    const auto queued = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto &e : c->send_queue())
            out.emplace_back(e.device_id, e.packet_id);
        return out;
    };
    for (int d : {1, 2})
        commconnection_methods::send_packet(c->send_queue(), d, MODE, PacketValue::ints({3}));
    commconnection_methods::send_packet(c->send_queue(), 1, POSITION, PacketValue::floats({1.0f}));
    {
        // While this object lives, sends count as coming from the queue's own drain. Without it
        // the send to 255, which addresses all devices, would remove both MODE entries, as the
        // last send of this test does.
        const CommConnection::QueueDrain drain(*c);
        c->send(255, MODE, PacketValue::ints({3}));
    }
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{1, MODE}, {2, MODE}, {1, POSITION}}));
    // There is no link, so nothing goes out, yet the queue is still cleaned: device 1 loses its
    // MODE and keeps its POSITION.
    c->send(1, MODE, PacketValue::ints({0}));
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{2, MODE}, {1, POSITION}}));
    c->send(255, MODE, PacketValue::ints({0}));
    EXPECT_EQ(queued(), (std::vector<std::pair<int, int>>{{1, POSITION}}));
}

TEST_F(CommConnectionLinked, CallbacksAddedBeforeTheLinkExistWorkOnceItDoes)
{
    UdpDevice device;
    CommConnection *c = new_handle();
    ASSERT_FALSE(c->linked());
    std::vector<PacketValue> seen, polled;
    std::vector<QByteArray> chunks;
    c->add_packet_callback(4, POSITION, [&](int, int, const PacketValue &v) { seen.push_back(v); });
    c->add_heartbeat_callback(3, POSITION, [&](int, int, const PacketValue &v) { polled.push_back(v); }, 10.0);
    c->add_byte_callback([&](const QByteArray &b) { chunks.push_back(b); });
    bool connected_told = false;
    // Keeps a true once seen, so a later report of a lost link does not undo it.
    c->connected_callbacks.add([&](bool on) { connected_told = connected_told || on; });

    c->set_type(CommType::UDP);
    c->config_connection(ConnectionConfig{QString::number(device.port()), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
    EXPECT_TRUE(connected_told);
    EXPECT_EQ(c->socket_ip, "127.0.0.1");
    EXPECT_EQ(c->socket_port, device.port());

    // The heartbeat polls device 3 and its replies reach the callback.
    ASSERT_TRUE(run_until([&] { return !polled.empty(); }, 3s));
    EXPECT_EQ(polled[0], PacketValue::floats({1.5f}));
    device.send(position_frame(4, -2.0f));
    ASSERT_TRUE(run_until([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], PacketValue::floats({-2.0f}));
    EXPECT_FALSE(chunks.empty());
    EXPECT_GT(c->buffered_bytes(), 0);

    // A request through the link, and a send handed to it.
    auto reply = run_task(c->request(3, POSITION, 1.0, false));
    ASSERT_TRUE(reply.value);
    EXPECT_EQ(reply.value->status, RequestStatus::Reply);
    EXPECT_EQ(reply.value->data, PacketValue::floats({1.5f}));
    // The heartbeat keeps adding frames, so only those after this count are searched. A count is
    // kept and not an iterator, because a growing vector would invalidate the iterator.
    const auto before = device.received.size();
    EXPECT_EQ(c->send(7, POSITION, PacketValue::floats({0.25f})), 1);
    ASSERT_TRUE(run_until([&] {
        return std::any_of(device.received.begin() + long(before), device.received.end(),
                           [](const auto &p) { return p.device_id == 7 && p.packet_id == POSITION; });
    }));
    // Raw bytes pass the server unchanged.
    EXPECT_EQ(c->send_raw(position_frame(9, 3.0f)), position_frame(9, 3.0f).size());
    ASSERT_TRUE(run_until([&] {
        return std::any_of(device.received.begin(), device.received.end(),
                           [](const auto &p) { return p.device_id == 9; });
    }));
}

TEST_F(CommConnectionLinked, RemoveConnectionMovesProductsToNoneAndDropsEveryCallback)
{
    UdpDevice device;
    CommConnection *c = udp_handle(device);
    FakeProduct on_it(c), elsewhere(fallback.get());
    int calls = 0;
    c->add_packet_callback(4, POSITION, [&](int, int, const PacketValue &) { ++calls; });
    c->add_heartbeat_callback(3, POSITION, [&](int, int, const PacketValue &) { ++calls; });
    c->add_byte_callback([&](const QByteArray &) { ++calls; });
    DeviceConnection *dc = c->device_connection();
    ASSERT_TRUE(dc);
    // Copied now, because the device connection may not outlive the removal and its id is needed
    // afterwards to check that the client has dropped it.
    const int id = dc->connection_device_id;

    ASSERT_TRUE(run_task(c->remove_connection()).value);
    EXPECT_EQ(on_it.connection(), fallback.get());
    EXPECT_EQ(c->type(), CommType::NONE);
    EXPECT_EQ(c->packet_callback_count() + c->heartbeat_callback_count() + c->byte_callback_count(), 0u);
    EXPECT_EQ(client->connections().count(id), 0u);
    // Heartbeat replies may have been counted before the removal; only calls from here on matter.
    calls = 0;
    device.send(position_frame(4, 1.0f));
    run_for(100ms);
    EXPECT_EQ(calls, 0);
}

TEST_F(CommConnectionLinked, SilentUdpLinkIsResetOnTheWatchdogsClock)
{
    UdpDevice device;
    device.answer = false;
    FakeClock fake;
    // Installed before the handle is linked, so that its first deadline is measured from the same
    // fake time that t0 copies.
    CommConnection::clock = [&] { return fake.now; };
    CommConnection *c = udp_handle(device);
    ASSERT_TRUE(c->udp_deadline());
    const auto t0 = fake.now;
    const auto at = [&](double s) {
        return t0 + std::chrono::duration_cast<CommConnection::Clock::duration>(std::chrono::duration<double>(s));
    };

    std::vector<bool> silence;
    c->udp_silent_callbacks.add([&](bool silent) { silence.push_back(silent); });
    // The return value is the wait until the next step: the deadline is at 5.0, so 0.1 s remain at
    // 4.9.
    EXPECT_NEAR(c->udp_watchdog_step(at(4.9))->count(), 0.1, 1e-6);
    EXPECT_EQ(c->udp_resets, 0);
    EXPECT_FALSE(c->udp_silent());
    // The next reset falls due near 7.1, yet the step asks to be called again after 1 s.
    EXPECT_EQ(c->udp_watchdog_step(at(5.1))->count(), 1.0); // first reset 5 s after set_udp
    EXPECT_EQ(c->udp_resets, 1);
    EXPECT_TRUE(c->udp_silent());
    c->udp_watchdog_step(at(6.5));
    EXPECT_EQ(c->udp_resets, 1);
    c->udp_watchdog_step(at(7.2)); // then about every 2 s
    EXPECT_EQ(c->udp_resets, 2);

    // Bytes push the deadline 2 s ahead.
    fake.now = at(8.0);
    c->on_bytes(position_frame(1, 0.0f));
    EXPECT_FALSE(c->udp_silent());
    c->udp_watchdog_step(at(9.9));
    EXPECT_EQ(c->udp_resets, 2);
    EXPECT_EQ(silence, (std::vector<bool>{true, false})) << "told once per change";

    // While sending is disabled no reset is asked for, but the deadline keeps moving.
    sending_switch::set_enabled(false);
    c->udp_watchdog_step(at(10.1));
    EXPECT_EQ(c->udp_resets, 2);
    // 10.1 is past the deadline of 10.0, so it moves on by 2 s to 12.1, just as it would after a
    // reset.
    EXPECT_EQ(*c->udp_deadline(), at(12.1));
    // The switch is not part of the handle, so the test turns it on again itself; a failed EXPECT
    // above does not end the test, so this line is still reached.
    sending_switch::set_enabled(true);

    c->set_type(CommType::TCP);
    // No deadline applies once the type is not UDP, so the step returns no wait at all.
    EXPECT_FALSE(c->udp_watchdog_step(at(20.0)));
}

// A device on a plain UDP socket that records raw datagrams (the direct socket bypasses the server).
struct RawUdpDevice {
    // Port 0 lets the system pick a free port, which the test reads back with localPort().
    RawUdpDevice() { socket.bind(QHostAddress::LocalHost, 0); }
    QUdpSocket socket;
    std::vector<zvl_packet_functions::ZvlPacket> frames;
    QHostAddress peer;
    quint16 peer_port = 0;
    void poll()
    {
        while (socket.hasPendingDatagrams()) {
            // The buffer is sized to the waiting datagram, because the part of a datagram that
            // does not fit is lost.
            QByteArray d(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(d.data(), d.size(), &peer, &peer_port);
            for (const QByteArray &f : zvl_protocol::packet_splitter(d).frames)
                if (!f.isEmpty())
                    frames.push_back(zvl_packet_functions::parse_zvl_packet(f));
        }
    }
};

TEST_F(CommConnectionLinked, DirectRequestSendsTwoByteIdsAndTimesOut)
{
    RawUdpDevice device;
    CommConnection::direct_port_release = 10ms;
    CommConnection *c = new_handle();
    c->set_type(CommType::UDP);
    c->socket_ip = QStringLiteral("127.0.0.1");
    c->socket_port = device.socket.localPort();
    ASSERT_TRUE(run_until([&] { return c->linked(); }, 5s));
    auto entered = run_task(c->toggle_direct(true));
    ASSERT_TRUE(entered.value && *entered.value);
    EXPECT_TRUE(c->direct());
    EXPECT_TRUE(c->connected());

    std::optional<std::string> error;
    const auto started = std::chrono::steady_clock::now();
    // direct_request blocks its caller until a reply or the timeout, so it runs on its own thread.
    // An exception that left the thread function would end the program, hence the catch inside.
    std::thread worker([&] {
        try {
            c->direct_request(5, 300, 0.2s);
        } catch (const ProtocolTimeoutError &e) {
            error = e.what();
        }
    });
    // Nothing polls the device meanwhile; the datagram waits in its socket and is read below.
    worker.join();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(error);
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1s);
    ASSERT_TRUE(run_until([&] {
        device.poll();
        return !device.frames.empty();
    }));
    const auto &f = device.frames[0];
    EXPECT_EQ(f.device_id, 5);
    EXPECT_EQ(f.packet_id, REQUEST);
    // 300 is 0x012c, sent low byte first as 2c 01. It does not fit one byte, so the frame carries
    // the PROTOCOL_V2 flag.
    EXPECT_EQ(f.payload, QByteArray::fromHex("2c01"));
    ASSERT_TRUE(f.option);
    EXPECT_TRUE(has_flag(*f.option, PacketOption::PROTOCOL_V2));

    // An answer from the device is taken; one from a stranger is not even read.
    QUdpSocket stranger;
    std::optional<PacketValue> got;
    std::thread asker([&] {
        try {
            got = c->direct_request(5, POSITION, 1s);
        } catch (...) {
        }
    });
    // The second frame shows that the request is out and its sender's address is known, so the
    // replies below meet a waiting caller.
    ASSERT_TRUE(run_until([&] {
        device.poll();
        return device.frames.size() >= 2;
    }));
    // The stranger's 9.0 goes first: were it accepted, got would hold 9.0 and not 0.5.
    stranger.writeDatagram(position_frame(5, 9.0f), device.peer, device.peer_port);
    run_for(20ms);
    device.socket.writeDatagram(position_frame(5, 0.5f), device.peer, device.peer_port);
    asker.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, PacketValue::floats({0.5f}));

    // Direct sends encode as the server does: a float packet as floats, and say they went out as
    // sends through the server do; a send the sending switch holds says it did not.
    EXPECT_EQ(c->send(6, POSITION, PacketValue::floats({2.0f}), false, false, true), 1);
    {
        // Sending is held only while this object lives, so it needs a name and a block of its own.
        const auto held = sending_switch::hold("test");
        EXPECT_EQ(c->send(6, POSITION, PacketValue::floats({3.0f})), 0);
        EXPECT_EQ(c->send_control(6, POSITION, PacketValue::floats({3.0f})), 0);
    }
    ASSERT_TRUE(run_until([&] {
        device.poll();
        return device.frames.back().device_id == 6;
    }));
    // The last frame carries 2.0, so neither held send of 3.0 arrived after it.
    EXPECT_EQ(device.frames.back().payload, float_payload({2.0f}));

    // Only that the task finished is asserted; its true or false result is not looked at.
    ASSERT_TRUE(run_task(c->toggle_direct(false)).value);
    EXPECT_FALSE(c->direct());
}

TEST_F(CommConnectionLinked, DirectModeThatCannotOpenItsPortGivesTheLinkBack)
{
    PtyPair pty;
    CommConnection::direct_port_release = 10ms;
    CommConnection *c = new_handle();
    c->set_type(CommType::SERIAL);
    c->config_connection(ConnectionConfig{pty.port_name()});
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
    // Changed after the server has opened the pseudo-terminal, so it is direct mode's own open
    // that fails.
    c->serial_port = QStringLiteral("/dev/no-such-port");
    auto entered = run_task(c->toggle_direct(true));
    // Two levels: a value means that the task finished, and the bool in it says whether direct
    // mode was entered.
    ASSERT_TRUE(entered.value);
    EXPECT_FALSE(*entered.value);
    EXPECT_FALSE(c->direct());
    // The server's link runs again.
    EXPECT_TRUE(run_until([&] { return c->connected(); }, 5s));
}

} // namespace
