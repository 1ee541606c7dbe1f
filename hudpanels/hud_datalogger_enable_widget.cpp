#include "hudpanels/hud_datalogger_enable_widget.h"

#include "hc_logging.h"

HUDDataloggerEnableWidget::HUDDataloggerEnableWidget(const MainScreenServices &services, QObject *parent)
    : QObject(parent), services_(services)
{
    timer_.setInterval(CHECK_PERIOD);
    connect(&timer_, &QTimer::timeout, this, &HUDDataloggerEnableWidget::check);
    timer_.start();
    // Right from the first frame, not only after the first period.
    check();
}

bool HUDDataloggerEnableWidget::any_enabled() const
{
    return services_.any_logger_enabled && services_.any_logger_enabled();
}

bool HUDDataloggerEnableWidget::logging_now() const
{
    return services_.logging_now && services_.logging_now();
}

void HUDDataloggerEnableWidget::check()
{
    const bool enabled = any_enabled();
    bool changed_now = false;
    if (enabled != on_screen_) {
        on_screen_ = enabled;
        changed_now = true;
    }
    if (on_screen_) {
        const bool down = logging_now();
        if (down != down_ || down != blinking_) {
            down_ = down;
            blinking_ = down;
            changed_now = true;
        }
    }
    if (changed_now)
        emit changed();
}

void HUDDataloggerEnableWidget::run_stop_logging()
{
    if (services_.set_logging_now)
        services_.set_logging_now(any_enabled() ? !logging_now() : false);
    follow_logging();
    if (services_.save_all_dataloggers) {
        try {
            services_.save_all_dataloggers();
        } catch (const std::exception &e) {
            getLogger("hudpanels")->error("Could not save the data loggers' settings: {}", e.what());
        }
    }
}

void HUDDataloggerEnableWidget::follow_logging()
{
    const bool down = logging_now();
    if (down == down_ && down == blinking_)
        return;
    down_ = down;
    blinking_ = down;
    emit changed();
}
