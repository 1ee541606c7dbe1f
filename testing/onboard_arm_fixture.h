#pragma once
// An arm with an on-board computer for the tests of its UDP update runners and of the update
// dialog: a second-line kinematics arm (boards 1 to 7, 13, 14) on the memory-board bus on
// 127.0.0.1, reached through the real connection server child, and openssh's server on 127.0.0.1
// as its computer (the station's login and known hosts set for it).
//
// The arm's base device plays the batch update: on BOOTLOADER_BATCH with WRITE_AND_WAIT it looks
// for the image (board number and version in its name) in the computer's firmware folder and
// then answers BOOT_BATCH_REPORT requests from the script of that board type (a report of
// statuses, or a lost one), else with 180 (firmware not found); the script's last report stays.
// Every operation it received is recorded. Include it only in tests built with the program and
// linked with the sshd fixture.
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/update/update_modules/update_base.h"
#include "arm_link_fixture.h"
#include "hex_images.h"
#include "link_test_support.h"
#include "onboard_computer_stand_in.h"

#include <QDir>
#include <QFile>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <QTemporaryDir>

#include <deque>
#include <map>
#include <optional>

// A zip of the members, each readable by all and writable by its owner as a real bundle's are
// (unzip on the computer gives extracted files the modes the archive names).
inline void write_bundle_zip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &members)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        throw std::runtime_error("cannot create " + path.toStdString());
    for (const auto &[name, bytes] : members) {
        QuaZipNewInfo info(name);
        info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther);
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write member " + name.toStdString());
        file.close();
    }
    zip.close();
}

// Texts as text in the tests' failure output.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class OnboardArmTest : public ArmLinkHome, public ArmLinkTest {
protected:
    // One report of the base: statuses of the boards from the batch's first id on; nothing: lost.
    using Report = std::optional<QList<int>>;
    struct Operation {
        int board = 0; // 703, 708, 711
        int operation = 0;
        std::array<int, 3> version{};
        int first = 0, last = 0;
    };

    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty())
            GTEST_SKIP() << "Skipped: " << why.toStdString();
        const QString error = serve_as_onboard_computer(server, home.settings_folder());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        server.make_firmware_folder();
        ASSERT_TRUE(images.isValid());
        UpdateBase::pause_scale = 0.01;
        link = udp_handle(bus);
        ASSERT_NO_THROW(arm = &make<HSProduct>("ProductMorvic7", link));
        base = arm->get_base_device_id().value_or(-1);
        ASSERT_GE(base, 0);
        scripts[703] = all_done_in_steps(7);
        scripts[708] = all_done_in_steps(1);
        scripts[711] = all_done_in_steps(1);
        bus.on_frame = [this](const zvl_protocol::ParsedPacket &p) { on_frame(p); };
        bus.loses = [this](int device, int packet) {
            if (device != base || packet != int(PacketID::BOOT_BATCH_REPORT))
                return false;
            ++reports_asked;
            return lose_report();
        };
        const auto plain = bus.reply;
        bus.reply = [this, plain](int device, int packet) {
            if (device == base && packet == int(PacketID::BOOT_BATCH_REPORT)) {
                const Report r = take_report();
                PacketValue::IntList fields(10, 0);
                for (int k = 0; r && k < r->size() && k < 10; ++k)
                    fields[size_t(k)] = (*r)[k];
                return zvl_packet_values::encode_value(packet, PacketValue::ints(fields));
            }
            return plain(device, packet);
        };
    }
    void TearDown() override
    {
        bus.on_frame = {};
        bus.loses = {};
        UpdateBase::pause_scale = 1.0;
        ArmLinkTest::TearDown();
    }

    // A report script for `boards` boards: each board at 50 %, then done, one after the other.
    static std::vector<Report> all_done_in_steps(int boards)
    {
        std::vector<Report> out;
        for (int i = 0; i < boards; ++i) {
            QList<int> writing, done;
            for (int k = 0; k < boards; ++k) {
                writing << (k < i ? 255 : k == i ? 50 : 0);
                done << (k <= i ? 255 : 0);
            }
            out.push_back(writing);
            out.push_back(done);
        }
        return out;
    }

    // An image file of a board type in the local folder, its name carrying the version.
    QString image_file(const QString &name, int records = 4)
    {
        QList<QByteArray> data;
        for (int r = 0; r < records; ++r) {
            QByteArray d(16, '\0');
            for (int k = 0; k < 16; ++k)
                d[k] = char((r * 7 + k + name.size()) & 0xFF);
            data << d;
        }
        const QString path = QDir(images.path()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hex_image_at(0x0804, data).join());
        return path;
    }
    // The set the update dialog makes of a bundle for this arm: 708 on 13, 703 on 1 to 7, 711 on 12.
    UpdateSet batch_set(bool with_711 = true, const QString &v708 = QStringLiteral("v1_2_3"),
                        const QString &v703 = QStringLiteral("v1_4_10"))
    {
        UpdateSet set;
        set[update_defines::HS2_708_STR] = {image_file(QStringLiteral("HS2_708_%1.hex").arg(v708)), {13}};
        set[update_defines::HS2_703_STR] = {image_file(QStringLiteral("HS2_703_%1.hex").arg(v703)), {1, 2, 3, 4, 5, 6, 7}};
        if (with_711)
            set[update_defines::HS2_711_STR] = {image_file(QStringLiteral("HS2_711_v2_0_1.hex")), {12}};
        return set;
    }

    // Runs the runner to its end: its result (false when it threw).
    bool run(UpdateBase &runner)
    {
        const auto outcome = run_task(runner.update());
        EXPECT_FALSE(outcome.error) << "update() threw";
        return outcome.value.value_or(false);
    }
    // What every end of a run leaves: sending on, with no hold of the update left.
    static void expect_sending_back()
    {
        EXPECT_TRUE(sending_switch::enabled());
        EXPECT_TRUE(sending_switch::holds().holders().empty());
    }
    QStringList uploaded() const
    {
        return QDir(QString::fromStdString(server.firmware_folder().string())).entryList(QDir::Files);
    }

    UdpDevice bus;
    SshdServer server;
    QTemporaryDir images;
    CommConnection *link = nullptr;
    HSProduct *arm = nullptr;
    int base = -1;
    // The report script per board type, and what the base received.
    std::map<int, std::vector<Report>> scripts;
    std::vector<Operation> operations;
    // Reports asked for (lost ones included) and, per batch write, how many were asked before it.
    int reports_asked = 0;
    std::vector<int> asked_before_operation;
    // When set, the base finds no image and answers 180.
    bool images_missing = false;

private:
    void on_frame(const zvl_protocol::ParsedPacket &p)
    {
        if (p.device_id != base || p.packet_id != int(PacketID::BOOTLOADER_BATCH))
            return;
        const auto value = zvl_packet_values::decode_payload(p.device_id, p.packet_id, p.payload, CommsProtocol::ZVL,
                                                             std::nullopt, false);
        if (!value || value->size() < 10)
            return;
        const std::vector<double> f = value->to_doubles();
        Operation op;
        op.board = int(f[0]) * 100 + int(f[1]) * 10 + int(f[2]);
        op.version = {int(f[3]), int(f[4]), int(f[5])};
        op.first = int(f[6]);
        op.last = int(f[7]);
        op.operation = int(f[8]);
        operations.push_back(op);
        asked_before_operation.push_back(reports_asked);
        if (op.operation != 3 /* WRITE_AND_WAIT */)
            return;
        const QString wanted = QStringLiteral("%1_v%2_%3_%4.hex").arg(op.board).arg(op.version[0]).arg(op.version[1]).arg(op.version[2]);
        bool found = false;
        for (const QString &file : uploaded())
            found = found || file.endsWith(wanted);
        playing.clear();
        if (!found || images_missing) {
            playing.push_back(QList<int>(op.last - op.first + 1, 180));
            return;
        }
        for (const Report &r : scripts[op.board])
            playing.push_back(r);
    }
    // True when the next report of the script is a lost one (taken, unless it is the last).
    bool lose_report()
    {
        if (playing.empty() || playing.front().has_value())
            return false;
        if (playing.size() > 1)
            playing.pop_front();
        return true;
    }
    Report take_report()
    {
        if (playing.empty())
            return QList<int>{};
        Report r = playing.front();
        if (playing.size() > 1)
            playing.pop_front();
        return r;
    }

    std::deque<Report> playing;
};
