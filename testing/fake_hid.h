#pragma once
// A USB HID master arm stand-in: a back end whose device can be plugged and unplugged, whose
// channels take input reports from the test and record the output reports written to them; and
// the input reports the device sends; and an arm for it to drive.
#include "HC_Core/devicemanager/hid_backend.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/devicemanager/master_arm_target.h"
#include "stub_product.h"

#include <QString>
#include <QThread>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class FakeChannel : public HidChannelDevice {
public:
    explicit FakeChannel(std::string path) : path_(std::move(path)) {}
    ReadStatus read_report(std::vector<uint8_t> &report) override
    {
        std::lock_guard lock(m);
        if (fail)
            return ReadStatus::Error;
        if (inbox.empty())
            return ReadStatus::Nothing;
        report = std::move(inbox.front());
        inbox.pop_front();
        return ReadStatus::Report;
    }
    bool write_report(std::span<const uint8_t> report) override
    {
        std::lock_guard lock(m);
        written.emplace_back(report.begin(), report.end());
        return !fail;
    }
    std::string path() const override { return path_; }

    void push(std::vector<uint8_t> report)
    {
        std::lock_guard lock(m);
        inbox.push_back(std::move(report));
    }
    // (light id, state) of every light report written.
    std::vector<std::pair<int, int>> lights()
    {
        std::lock_guard lock(m);
        std::vector<std::pair<int, int>> out;
        for (const auto &r : written)
            out.emplace_back(r[1], r[2]);
        return out;
    }

    std::mutex m;
    std::deque<std::vector<uint8_t>> inbox;
    std::vector<std::vector<uint8_t>> written;
    bool fail = false;

private:
    std::string path_;
};

struct FakeHid {
    std::mutex m;
    bool plugged = true;
    std::vector<std::shared_ptr<FakeChannel>> channels;
    // The interface of the top-level usage (usage page, usage) while plugged, opened by the last
    // open_first_with_usage.
    std::pair<uint16_t, uint16_t> usage{0x01, 0x08};
    std::string usage_path = "/dev/hidraw9";
    std::shared_ptr<FakeChannel> usage_channel;
    std::shared_ptr<FakeChannel> channel(int i)
    {
        std::lock_guard lock(m);
        return size_t(i) < channels.size() ? channels[size_t(i)] : nullptr;
    }
};

class FakeBackend : public HidBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeHid> hid) : hid_(std::move(hid)) {}
    Channels connect() override
    {
        std::lock_guard lock(hid_->m);
        hid_->channels.clear();
        if (!hid_->plugged)
            return {};
        Channels out;
        for (int i = 0; i < 3; ++i) {
            hid_->channels.push_back(std::make_shared<FakeChannel>("/dev/hidraw" + std::to_string(i)));
            out.push_back(hid_->channels.back());
        }
        return out;
    }
    bool present(const std::string &) override
    {
        std::lock_guard lock(hid_->m);
        return hid_->plugged;
    }
    std::shared_ptr<HidChannelDevice> open_first_with_usage(uint16_t usage_page, uint16_t usage) override
    {
        std::lock_guard lock(hid_->m);
        hid_->usage_channel.reset();
        if (!hid_->plugged || hid_->usage != std::pair(usage_page, usage))
            return nullptr;
        hid_->usage_channel = std::make_shared<FakeChannel>(hid_->usage_path);
        return hid_->usage_channel;
    }
    std::set<std::string> present_paths() override
    {
        std::lock_guard lock(hid_->m);
        std::set<std::string> out{"/dev/hidraw-keyboard"};
        if (hid_->plugged) {
            for (const auto &c : hid_->channels)
                out.insert(c->path());
            out.insert(hid_->usage_path);
        }
        return out;
    }

private:
    std::shared_ptr<FakeHid> hid_;
};

// An arm a master arm can drive: records presets asked of it (and on which thread) and how often
// its controls were switched off.
class FakeArm : public BoardlessProduct, public MasterArmTarget {
public:
    FakeArm(QString name, unsigned groups, std::string cls = "ProductVelto5")
        : name_(std::move(name)), groups_(groups), class_(std::move(cls))
    {
    }
    Kind kind() const override { return Kind::Arm; }
    CommConnection *connection() const override { return link; }
    void set_connection(CommConnection *c) override { link = c; }
    void set_controls_off() override { ++controls_off; }

    LinkedProduct &linked_product() override { return *this; }
    QString product_name() const override { return name_; }
    std::string product_class_name() const override { return class_; }
    unsigned product_groups() const override { return groups_; }
    void goto_pos_preset(int index) override { gotos.push_back(index); }
    void capture_pos_preset(int index) override
    {
        captures.push_back(index);
        capture_threads.push_back(QThread::currentThread());
    }

    CommConnection *link = nullptr;
    int controls_off = 0;
    std::vector<int> gotos;
    std::vector<int> captures;
    std::vector<QThread *> capture_threads;

private:
    QString name_;
    unsigned groups_;
    std::string class_;
};

// An input report: its id, the button byte, then each value as two little-endian bytes.
inline std::vector<uint8_t> report(uint8_t id, std::vector<uint16_t> values, uint8_t buttons = 0)
{
    std::vector<uint8_t> r{id, buttons};
    for (uint16_t v : values) {
        r.push_back(uint8_t(v & 0xff));
        r.push_back(uint8_t(v >> 8));
    }
    return r;
}

// An input report of signed 16-bit little-endian counts after its id (a 3D mouse's axes).
inline std::vector<uint8_t> counts_report(uint8_t id, std::vector<int16_t> values)
{
    std::vector<uint8_t> r{id};
    for (int16_t v : values) {
        r.push_back(uint8_t(uint16_t(v) & 0xff));
        r.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return r;
}

// A USB HID master arm on a fresh fake device, whose loops the test runs itself (main_cycle,
// connection_cycle); `manager` steps its demands when given.
inline std::unique_ptr<HIDMasterArm> hand_run_hid_master_arm(ConnectionManager *manager = nullptr,
                                                             HIDMasterArm::Clock clock = {})
{
    HIDMasterArm::Options o;
    o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
    o.clock = std::move(clock);
    o.start_threads = false;
    o.manager = manager;
    return std::make_unique<HIDMasterArm>(std::move(o));
}
