/*
 * Keeps the data-logging button in step with the loggers by asking the services for their state. A
 * timer and each press run the same check, which compares the answers with the stored ones and
 * signals only a difference. A press first changes logging through the services and then reads it
 * back, so the button shows the result and not the request. Services left unset count as no or are
 * skipped.
 */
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
    bool changed_now = false;
    const MainScreenServices::LoggerBadge badge =
        services_.logger_badge ? services_.logger_badge() : MainScreenServices::LoggerBadge{};
    if (badge.text != badge_.text || badge.fault != badge_.fault) {
        badge_ = badge;
        changed_now = true;
    }
    // A failure that switched its logger off stays on screen until the operator has seen it.
    const bool shown = any_enabled() || badge_.fault;
    if (shown != on_screen_) {
        on_screen_ = shown;
        changed_now = true;
    }
    // While hidden, the button's down and blinking values are left as they were.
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
    const bool enabled = any_enabled();
    // Pressed on a failure with no logger left to record: the operator has seen it.
    if (!enabled && services_.clear_logger_failures)
        services_.clear_logger_failures();
    if (services_.set_logging_now)
        services_.set_logging_now(enabled ? !logging_now() : false);
    // Must not be left to check(), which skips the logging state when the button is hidden, so a
    // press that stops logging and hides it would leave it down.
    follow_logging();
    check();
    if (services_.save_all_dataloggers) {
        // A failed save is only logged; the change to logging stands.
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
