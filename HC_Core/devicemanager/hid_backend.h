#pragma once
// Access to HID devices (the USB HID master arm's three interfaces, the 3D mouse), behind a small
// interface so that they run against a fake in tests. The station's back end is hidapi
// (hidapi_backend.h).
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

// One opened HID interface. Reads and writes may come from different threads.
class HidChannelDevice {
public:
    enum class ReadStatus {
        Report,  // `report` holds one input report, its report id first
        Nothing, // no report waiting
        Error,   // the device is gone or failed
    };

    virtual ~HidChannelDevice() = default;
    // One waiting input report, without blocking.
    virtual ReadStatus read_report(std::vector<uint8_t> &report) = 0;
    // Sends an output report (report id first); false when it could not be written.
    virtual bool write_report(std::span<const uint8_t> report) = 0;
    // Where the operating system lists the interface.
    virtual std::string path() const = 0;
};

class HidBackend {
public:
    using Channels = std::vector<std::shared_ptr<HidChannelDevice>>;

    virtual ~HidBackend() = default;
    // The master arm's channels (handle, joint velocity, joint position), opened: the first three
    // interfaces of the vendor and product id ordered by interface number; nothing with fewer.
    virtual Channels connect() = 0;
    // Whether an interface at this path is still listed.
    virtual bool present(const std::string &path) = 0;
    // The first interface whose top-level usage is (usage_page, usage), opened; null when there
    // is none.
    virtual std::shared_ptr<HidChannelDevice> open_first_with_usage(uint16_t usage_page, uint16_t usage) = 0;
    // The paths of every interface listed.
    virtual std::set<std::string> present_paths() = 0;
};
