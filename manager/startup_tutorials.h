#pragma once
// What start-up needs of the tutorial manager, which is optional: when it cannot be made the
// station starts without it. Its own header, so the tutorials need not include the application
// that starts them.

namespace hc_hud {

class StartupTutorials {
public:
    virtual ~StartupTutorials() = default;
    virtual bool is_new_installation() const = 0;
    virtual void start_onboarding() = 0;
};

} // namespace hc_hud
