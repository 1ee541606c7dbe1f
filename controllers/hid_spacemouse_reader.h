#pragma once
// The 3D-mouse reader on HID (hidapi through HidBackend): the first interface whose top-level
// usage is Generic Desktop / Multi-axis Controller, and a decoder of its input reports.
//
// The reports follow the HID multi-axis conventions: report 1 holds X, Y, Z (and on some devices
// Rx, Ry, Rz after them), report 2 Rx, Ry, Rz, report 3 the button bits; every axis a signed
// 16-bit little-endian count, X to the right, Y toward the operator, Z down, rotations about
// those axes by the right-hand rule. The reader's state turns that into the station's frame:
// x right, y forward, z up (so y = -Y, z = -Z, and pitch = Rx, roll = -Ry, yaw = -Rz), each
// divided by FULL_SCALE and held to -1..1. Short reports and unknown report ids change nothing.
#include "HC_Core/devicemanager/hid_backend.h"
#include "controllers/spacemouse_reader.h"

#include <cstdint>
#include <memory>
#include <span>

class SpacemouseDecoder {
public:
    // The counts of a full deflection.
    static constexpr double FULL_SCALE = 350.0;
    // Applies one input report (report id first); false when it was not understood.
    bool apply(std::span<const uint8_t> report);
    const SpacemouseState &state() const { return state_; }

private:
    SpacemouseState state_;
};

class HidSpacemouseReader : public SpacemouseReader {
public:
    static constexpr uint16_t GENERIC_DESKTOP = 0x01;
    static constexpr uint16_t MULTI_AXIS_CONTROLLER = 0x08;

    explicit HidSpacemouseReader(std::unique_ptr<HidBackend> backend);
    bool open() override;
    std::string path() const override;
    // Every waiting report applied; the state after them.
    std::optional<SpacemouseState> read() override;
    void close() override;
    std::set<std::string> present_paths() override;

private:
    std::unique_ptr<HidBackend> backend_;
    std::shared_ptr<HidChannelDevice> device_;
    SpacemouseDecoder decoder_;
};
