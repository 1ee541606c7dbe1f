#pragma once
// A virtual SDL game controller (SDL's virtual joystick of the game-controller type) that tests
// plug in front of the real SDL gamepad reader: press buttons, move sticks and triggers, unplug
// and plug again. Must be used on the thread that runs the reader, after the reader started SDL.
#include <SDL.h>

#include <stdexcept>
#include <string>

class VirtualSdlPad {
public:
    VirtualSdlPad() { attach(); }
    ~VirtualSdlPad() { detach(); }
    VirtualSdlPad(const VirtualSdlPad &) = delete;
    VirtualSdlPad &operator=(const VirtualSdlPad &) = delete;

    void attach()
    {
        if (joystick_)
            return;
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Virtual test pad";
        index_ = SDL_JoystickAttachVirtualEx(&desc);
        if (index_ < 0)
            throw std::runtime_error(std::string("SDL_JoystickAttachVirtualEx: ") + SDL_GetError());
        if (!SDL_IsGameController(index_)) {
            // A mapping where SDL gives none: buttons and axes in SDL's own order.
            char guid[64];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index_), guid, sizeof guid);
            const std::string mapping = std::string(guid) +
                                        ",Virtual test pad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,"
                                        "leftstick:b7,rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,"
                                        "dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
                                        "lefttrigger:a4,righttrigger:a5,";
            if (SDL_GameControllerAddMapping(mapping.c_str()) < 0)
                throw std::runtime_error(std::string("SDL_GameControllerAddMapping: ") + SDL_GetError());
        }
        joystick_ = SDL_JoystickOpen(index_);
        if (!joystick_)
            throw std::runtime_error(std::string("SDL_JoystickOpen: ") + SDL_GetError());
        // Triggers at rest.
        set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
        set_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    }

    void detach()
    {
        if (!joystick_)
            return;
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        for (int k = 0; k < SDL_NumJoysticks(); ++k)
            if (SDL_JoystickGetDeviceInstanceID(k) == id) {
                SDL_JoystickDetachVirtual(k);
                break;
            }
    }

    void set_button(SDL_GameControllerButton button, bool down)
    {
        SDL_JoystickSetVirtualButton(joystick_, int(button), down ? SDL_PRESSED : SDL_RELEASED);
    }
    void set_axis(SDL_GameControllerAxis axis, int value)
    {
        SDL_JoystickSetVirtualAxis(joystick_, int(axis), Sint16(value));
    }
    // Triggers on the pad's own 0..1 travel.
    void set_trigger(SDL_GameControllerAxis axis, double travel)
    {
        set_axis(axis, int(SDL_JOYSTICK_AXIS_MIN + travel * (SDL_JOYSTICK_AXIS_MAX - SDL_JOYSTICK_AXIS_MIN)));
    }

private:
    int index_ = -1;
    SDL_Joystick *joystick_ = nullptr;
};
