/*
 * Shows a text for a limited time and then falls back to the standing one. An end time that is set
 * marks the transient state, and the single-shot timer merely triggers check(), which decides by
 * the clock.
 */
#include "hudpanels/modules/panel_base/transient_status.h"

#include <QTimer>

#include <algorithm>

TransientStatus::TransientStatus(QObject *parent) : QObject(parent), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &TransientStatus::check);
}

void TransientStatus::set_standing(const QString &text)
{
    standing_ = text;
    // While a transient text is up, the new standing text is just stored; check() shows it later.
    if (!until_)
        set_shown(text);
}

void TransientStatus::show(const QString &text, std::chrono::milliseconds duration)
{
    duration = std::clamp(duration, MIN_SHOWN, MAX_SHOWN);
    until_ = clock() + duration;
    set_shown(text);
    // Starting a running timer restarts it, so a second message gets its full time and not the
    // rest of the first one's.
    timer_->start(duration);
}

void TransientStatus::check()
{
    if (!until_ || clock() < *until_)
        return;
    until_.reset();
    timer_->stop();
    set_shown(standing_);
}

void TransientStatus::set_shown(const QString &text)
{
    // An unchanged text emits nothing, so repeating the same message extends its time without a
    // signal.
    if (shown_ == text)
        return;
    shown_ = text;
    emit text_changed();
}
