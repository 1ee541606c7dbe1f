/*
 * Turns SDL's controller events into Linux-style button and axis codes for one held pad at a time.
 * The calls go in order: enumerate() records which joystick devices are controllers, hold() opens
 * one by its place in that list, and read() then drains SDL's event queue and translates what
 * belongs to the held pad. The device list, the open handle and the D-pad's button states are kept
 * between calls in one private struct. Unplugging ends a read with an exception, after which the
 * caller has to enumerate and hold again.
 */
#include "controllers/sdl_gamepad_reader.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

struct SdlGamepadReader::Sdl {
    gamepad_tables::Platform platform;
    // Joystick device indexes of the last enumeration that are game controllers.
    std::vector<int> pads;
    // Owned: closed by release() or the destructor, and null while no pad is held.
    SDL_GameController *held = nullptr;
    // The instance id that events carry, which is not the device index used to open the pad; -1
    // while none is held.
    SDL_JoystickID held_id = -1;
    // The D-pad's buttons, to report the hats.
    bool up = false, down = false, left = false, right = false;
    // Looked up once in the constructor. When the platform's table has no such input the code
    // stays empty and read() drops that button.
    QString start_code;
    QString back_code;
};

namespace {
// Gives an empty string for a button that is not reported. The D-pad's buttons do not come here,
// as read() turns them into hat values first.
QString button_code(SDL_GameControllerButton button, const QString &start, const QString &back)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return QStringLiteral("BTN_SOUTH");
    case SDL_CONTROLLER_BUTTON_B: return QStringLiteral("BTN_EAST");
    case SDL_CONTROLLER_BUTTON_X: return QStringLiteral("BTN_WEST");
    case SDL_CONTROLLER_BUTTON_Y: return QStringLiteral("BTN_NORTH");
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return QStringLiteral("BTN_TL");
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return QStringLiteral("BTN_TR");
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return QStringLiteral("BTN_THUMBL");
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return QStringLiteral("BTN_THUMBR");
    case SDL_CONTROLLER_BUTTON_START: return start;
    case SDL_CONTROLLER_BUTTON_BACK: return back;
    default: return {};
    }
}

QString axis_code(Uint8 axis)
{
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: return QStringLiteral("ABS_X");
    case SDL_CONTROLLER_AXIS_LEFTY: return QStringLiteral("ABS_Y");
    case SDL_CONTROLLER_AXIS_RIGHTX: return QStringLiteral("ABS_RX");
    case SDL_CONTROLLER_AXIS_RIGHTY: return QStringLiteral("ABS_RY");
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return QStringLiteral("ABS_Z");
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return QStringLiteral("ABS_RZ");
    default: return {};
    }
}

bool is_trigger(Uint8 axis)
{
    return axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
}
} // namespace

SdlGamepadReader::SdlGamepadReader(gamepad_tables::Platform platform)
    : sdl_(std::make_unique<Sdl>()), thread_(QThread::currentThread())
{
    sdl_->platform = platform;
    sdl_->start_code = gamepad_tables::code_for_input(platform, QStringLiteral("Start")).value_or(QString());
    sdl_->back_code = gamepad_tables::code_for_input(platform, QStringLiteral("Back")).value_or(QString());
    // The station has its own windows and signal handling; SDL only reads pads, also while the
    // station's window is not focused.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The hints are set before SDL is initialised so that they hold from its start.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0)
        throw std::runtime_error(std::string("SDL game controllers could not start: ") + SDL_GetError());
    // The controller events are made from the joystick ones, which must stay on; touchpads and
    // sensors are of no use here.
    for (Uint32 type : {SDL_CONTROLLERTOUCHPADDOWN, SDL_CONTROLLERTOUCHPADMOTION, SDL_CONTROLLERTOUCHPADUP,
                        SDL_CONTROLLERSENSORUPDATE})
        SDL_EventState(type, SDL_IGNORE);
}

SdlGamepadReader::~SdlGamepadReader()
{
    // The pad must be closed while its subsystem is still running, so this comes before the
    // shutdown.
    if (sdl_->held)
        SDL_GameControllerClose(sdl_->held);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
}

void SdlGamepadReader::check_thread() const
{
    if (QThread::currentThread() != thread_)
        throw std::logic_error("The gamepad reader was called from another thread than the one that runs SDL");
}

std::vector<QString> SdlGamepadReader::enumerate()
{
    check_thread();
    // Lets SDL notice pads plugged in or removed since the last call before they are counted.
    SDL_PumpEvents();
    SDL_GameControllerUpdate();
    // A name's place in the result matches its place in pads, and that place is what hold() takes.
    // With a joystick at device 0 that is no controller and a pad at device 1, pads is {1} and
    // hold(0) opens device 1.
    sdl_->pads.clear();
    std::vector<QString> names;
    for (int k = 0; k < SDL_NumJoysticks(); ++k) {
        if (!SDL_IsGameController(k))
            continue;
        sdl_->pads.push_back(k);
        const char *name = SDL_GameControllerNameForIndex(k);
        names.push_back(name ? QString::fromUtf8(name) : QStringLiteral("Gamepad"));
    }
    return names;
}

bool SdlGamepadReader::hold(int index)
{
    check_thread();
    // The old pad is let go before the index is checked, so a failed hold() leaves no pad held.
    release();
    if (index < 0 || size_t(index) >= sdl_->pads.size())
        return false;
    SDL_GameController *pad = SDL_GameControllerOpen(sdl_->pads[size_t(index)]);
    if (!pad)
        return false;
    sdl_->held = pad;
    sdl_->held_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    // A direction still held on the previous pad would otherwise count as the other side when this
    // pad's D-pad is released.
    sdl_->up = sdl_->down = sdl_->left = sdl_->right = false;
    // Events of the pads seen before this one are of no use.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return true;
}

void SdlGamepadReader::release()
{
    check_thread();
    if (sdl_->held)
        SDL_GameControllerClose(sdl_->held);
    sdl_->held = nullptr;
    sdl_->held_id = -1;
}

QString SdlGamepadReader::wake_node() const
{
    check_thread();
    if (!sdl_->held)
        return {};
    const char *path = SDL_JoystickPath(SDL_GameControllerGetJoystick(sdl_->held));
    return path ? QString::fromUtf8(path) : QString();
}

std::vector<GamepadEvent> SdlGamepadReader::read()
{
    check_thread();
    std::vector<GamepadEvent> out;
    // Holding no pad is not an error and gives an empty list; only a pad that was held can be
    // reported as unplugged.
    if (!sdl_->held)
        return out;
    SDL_PumpEvents();
    SDL_Event events[64];
    bool gone = false;
    for (;;) {
        // Takes up to 64 events off the queue at a time, in the order they were queued and only
        // from the controller event range.
        const int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERDEVICEREMAPPED);
        if (n < 0)
            throw GamepadOsError(std::string("SDL could not read the gamepad: ") + SDL_GetError());
        for (int k = 0; k < n; ++k) {
            const SDL_Event &e = events[k];
            switch (e.type) {
            case SDL_CONTROLLERDEVICEREMOVED:
                // The removal is only noted here, so that the queue is still emptied before the
                // exception. Events translated in the same call are then lost with it.
                gone |= e.cdevice.which == sdl_->held_id;
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP: {
                if (e.cbutton.which != sdl_->held_id)
                    break;
                const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
                const auto button = SDL_GameControllerButton(e.cbutton.button);
                // The newest press gives the hat's side; a release falls back to the other side
                // when that one is still held.
                auto hat = [&](bool &side, bool &other, int sign, const QString &code) {
                    side = down;
                    // With down held, pressing up sends -1 and releasing it sends +1, because sign
                    // is -1 and other is true. With down not held, the release sends 0.
                    out.push_back({code, down ? sign : (other ? -sign : 0), GamepadEvent::EV_ABS});
                };
                switch (button) {
                case SDL_CONTROLLER_BUTTON_DPAD_UP:
                    hat(sdl_->up, sdl_->down, -1, gamepad_tables::HAT_Y);
                    break;
                case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
                    hat(sdl_->down, sdl_->up, 1, gamepad_tables::HAT_Y);
                    break;
                case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
                    hat(sdl_->left, sdl_->right, -1, gamepad_tables::HAT_X);
                    break;
                case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
                    hat(sdl_->right, sdl_->left, 1, gamepad_tables::HAT_X);
                    break;
                default: {
                    const QString code = button_code(button, sdl_->start_code, sdl_->back_code);
                    if (!code.isEmpty())
                        out.push_back({code, down ? 1 : 0, GamepadEvent::EV_KEY});
                }
                }
                break;
            }
            case SDL_CONTROLLERAXISMOTION: {
                if (e.caxis.which != sdl_->held_id)
                    break;
                const QString code = axis_code(e.caxis.axis);
                if (code.isEmpty())
                    break;
                // Sticks keep SDL's raw value. A trigger at 16384 becomes 127.504 and rounds to
                // 128, and at 32767 it becomes 255; the clamp keeps a negative value from going
                // below 0.
                int state = e.caxis.value;
                // SDL's triggers run 0..32767; the codes' scale is 0..255.
                if (is_trigger(e.caxis.axis))
                    state = int(std::lround(std::clamp(state, 0, 32767) * 255.0 / 32767.0));
                out.push_back({code, state, GamepadEvent::EV_ABS});
                break;
            }
            default:
                break;
            }
        }
        // A batch that is not full means the queue has run dry: 100 waiting events come as 64 and
        // then 36. Exactly 64 cost one more round that returns 0.
        if (n < 64)
            break;
    }
    // What is left (other devices' events) is of no use and must not pile up.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The attached check also catches a removal whose event never reached the loop, for instance
    // one thrown away by the flush in hold().
    if (gone || !SDL_GameControllerGetAttached(sdl_->held))
        throw GamepadUnplugged("The gamepad was unplugged");
    return out;
}
