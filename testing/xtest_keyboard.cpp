/*
 * Opens its own connection to an X server and turns test calls into synthetic keys, lock queries
 * and focus changes. Requests for keys, auto-repeat and focus end in XSync, so the server has
 * processed them before the call returns. Check ok() before other calls, because they hand the
 * display to Xlib without testing it.
 */
#include "xtest_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

struct XTestKeyboard::Impl {
    Display *display = nullptr;
    bool extension = false;
    Window other = 0;
};

XTestKeyboard::XTestKeyboard() : impl_(std::make_unique<Impl>())
{
    impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display)
        return;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    impl_->extension = XTestQueryExtension(impl_->display, &event_base, &error_base, &major, &minor);
}

XTestKeyboard::~XTestKeyboard()
{
    if (!impl_->display)
        return;
    if (impl_->other)
        XDestroyWindow(impl_->display, impl_->other);
    XCloseDisplay(impl_->display);
}

bool XTestKeyboard::ok() const { return impl_->display && impl_->extension; }

void XTestKeyboard::key(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(impl_->display, keycode, down ? True : False, CurrentTime);
    XSync(impl_->display, False);
}

void XTestKeyboard::tap(unsigned keycode)
{
    key(keycode, true);
    key(keycode, false);
}

unsigned XTestKeyboard::num_lock_keycode() const { return XKeysymToKeycode(impl_->display, XK_Num_Lock); }

bool XTestKeyboard::num_lock() const
{
    XkbStateRec state{};
    XkbGetState(impl_->display, XkbUseCoreKbd, &state);
    // Which modifier bit Num Lock uses depends on the keymap, so it is looked up; a mask of 0
    // reads as off.
    const unsigned mask = XkbKeysymToModifiers(impl_->display, XK_Num_Lock);
    return mask && (state.locked_mods & mask);
}

void XTestKeyboard::set_num_lock(bool on)
{
    if (num_lock() != on)
        tap(num_lock_keycode());
}

void XTestKeyboard::set_auto_repeat(bool on)
{
    if (on)
        XAutoRepeatOn(impl_->display);
    else
        XAutoRepeatOff(impl_->display);
    XSync(impl_->display, False);
}

void XTestKeyboard::focus_other_window()
{
    Display *d = impl_->display;
    // Created on the first call and kept for later ones; the destructor destroys it.
    if (!impl_->other) {
        impl_->other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
        XMapRaised(d, impl_->other);
        XSync(d, False);
    }
    // The window must be mapped by now, since X refuses focus to one that is not viewable.
    XSetInputFocus(d, impl_->other, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
}

void XTestKeyboard::focus_window(unsigned long window_id)
{
    XSetInputFocus(impl_->display, Window(window_id), RevertToPointerRoot, CurrentTime);
    XSync(impl_->display, False);
}
