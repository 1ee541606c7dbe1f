/*
 * Turns raw HID input reports into a 3D mouse state in the station's frame. The reader opens the
 * device, then each read() feeds all waiting reports, up to a limit, to one decoder and returns
 * its accumulated state. That state outlives a read, so axes and buttons without a new report keep
 * their last value.
 */
#include "controllers/hid_spacemouse_reader.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int MAX_REPORTS_PER_READ = 256;

double axis(std::span<const uint8_t> bytes, size_t index)
{
    // Low byte first, then read as signed: A2 FE is 0xFEA2, which is -350 and gives -1.0. The
    // caller must have checked that both bytes exist.
    const auto raw = int16_t(uint16_t(bytes[2 * index]) | uint16_t(bytes[2 * index + 1]) << 8);
    return std::clamp(raw / SpacemouseDecoder::FULL_SCALE, -1.0, 1.0);
}

} // namespace

bool SpacemouseDecoder::apply(std::span<const uint8_t> report)
{
    if (report.empty())
        return false;
    const std::span<const uint8_t> data = report.subspan(1);
    const auto rotation = [this](std::span<const uint8_t> r) {
        state_.pitch = axis(r, 0);
        state_.roll = -axis(r, 1);
        state_.yaw = -axis(r, 2);
    };
    switch (report[0]) {
    case 1:
        if (data.size() < 6)
            return false;
        state_.x = axis(data, 0);
        state_.y = -axis(data, 1);
        state_.z = -axis(data, 2);
        // With 6 to 11 data bytes only the translation changes and the last rotation stays.
        if (data.size() >= 12)
            rotation(data.subspan(6));
        return true;
    case 2:
        if (data.size() < 6)
            return false;
        rotation(data);
        return true;
    case 3: {
        if (data.empty())
            return false;
        std::vector<bool> buttons;
        // Lowest bit first: 0x02 sets entry 1, and each byte adds eight entries.
        for (uint8_t byte : data)
            for (int bit = 0; bit < 8; ++bit)
                buttons.push_back(byte & (1u << bit));
        state_.buttons = std::move(buttons);
        return true;
    }
    default:
        return false;
    }
}

HidSpacemouseReader::HidSpacemouseReader(std::unique_ptr<HidBackend> backend) : backend_(std::move(backend)) {}

bool HidSpacemouseReader::open()
{
    close();
    device_ = backend_->open_first_with_usage(GENERIC_DESKTOP, MULTI_AXIS_CONTROLLER);
    // A fresh decoder, so a deflection left from the previous device does not carry over.
    decoder_ = SpacemouseDecoder{};
    return bool(device_);
}

std::string HidSpacemouseReader::path() const { return device_ ? device_->path() : std::string(); }

std::optional<SpacemouseState> HidSpacemouseReader::read()
{
    // No value means no device or a failed read; a quiet device gives its last state instead.
    if (!device_)
        return std::nullopt;
    std::vector<uint8_t> report;
    // Bounded, so a device that never stops sending cannot hold the loop.
    for (int k = 0; k < MAX_REPORTS_PER_READ; ++k) {
        switch (device_->read_report(report)) {
        case HidChannelDevice::ReadStatus::Report:
            decoder_.apply(report);
            continue;
        case HidChannelDevice::ReadStatus::Nothing:
            return decoder_.state();
        case HidChannelDevice::ReadStatus::Error:
            return std::nullopt;
        }
    }
    return decoder_.state();
}

void HidSpacemouseReader::close() { device_.reset(); }

std::set<std::string> HidSpacemouseReader::present_paths() { return backend_->present_paths(); }
