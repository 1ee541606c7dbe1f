#pragma once
// What the 3D mouse needs of the platform: open the first 3D mouse (or nothing), the opened
// device's HID path, the latest state without blocking, close; and the paths of every HID
// interface present, which tells an unplugged mouse.
#include <optional>
#include <set>
#include <string>
#include <vector>

struct SpacemouseState {
    // About -1..1 each; y > 0 is the puck pushed forward, x > 0 pushed right, z > 0 pulled up.
    double x = 0.0, y = 0.0, z = 0.0;
    double roll = 0.0, pitch = 0.0, yaw = 0.0;
    // At least two flags: the left and the right button.
    std::vector<bool> buttons{false, false};
    bool operator==(const SpacemouseState &) const = default;
};

class SpacemouseReader {
public:
    virtual ~SpacemouseReader() = default;
    // Opens the first 3D mouse found; false when there is none.
    virtual bool open() = 0;
    // The opened device's HID path (empty when none is open).
    virtual std::string path() const = 0;
    // The latest state; nothing when the device failed (it counts as gone).
    virtual std::optional<SpacemouseState> read() = 0;
    virtual void close() = 0;
    // The paths of all HID interfaces present.
    virtual std::set<std::string> present_paths() = 0;
};
