#pragma once
// The gamepad reader on SDL2's game-controller API (XInput on Windows, evdev on Linux). SDL is
// initialised, pumped and shut down on the thread that made the reader, and every call must come
// from that thread (it throws std::logic_error otherwise). Buttons, D-pad, triggers and sticks
// are reported under the Linux input codes whatever the pad is: the D-pad as ABS_HAT0X / ABS_HAT0Y
// -1, 0, +1, triggers on 0..255, sticks on -32768..32767; the pad's Start and Back buttons under
// the codes that the platform's table maps to "Start" and "Back".
#include "controllers/gamepad_reader.h"
#include "controllers/gamepad_tables.h"

#include <QThread>

#include <memory>

class SdlGamepadReader : public GamepadReader {
public:
    // Throws std::runtime_error when SDL's game-controller subsystem cannot start.
    explicit SdlGamepadReader(gamepad_tables::Platform platform = gamepad_tables::current_platform());
    ~SdlGamepadReader() override;
    SdlGamepadReader(const SdlGamepadReader &) = delete;
    SdlGamepadReader &operator=(const SdlGamepadReader &) = delete;

    std::vector<QString> enumerate() override;
    bool hold(int index) override;
    void release() override;
    std::vector<GamepadEvent> read() override;
    QString wake_node() const override;

private:
    void check_thread() const;
    struct Sdl;
    std::unique_ptr<Sdl> sdl_;
    QThread *thread_;
};
