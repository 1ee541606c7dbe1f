/*
 * Looks up a computer's host key and holds the one open question about an unknown key until it is
 * confirmed or refused. check fills asked_, while confirm and refuse empty it, and each change is
 * announced through changed(). The tasks return an empty string for success and otherwise the text
 * to show.
 */
#include "HC_Core/update/onboard/host_key_question.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/update/onboard/onboard_computer_settings.h"

#include <QPointer>

namespace onboard {

namespace {
const auto &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("HC_Core.update.host_key_question");
    return logger;
}
} // namespace

HostKeyQuestion::HostKeyQuestion(QObject *parent) : QObject(parent) {}

QCoro::Task<QString> HostKeyQuestion::check(QString host, std::function<bool()> still_wanted)
{
    // The object may be destroyed while the lookup is awaited; the pointer then turns null.
    const QPointer<HostKeyQuestion> self(this);
    const auto known_hosts = OnboardComputerSettings::known_hosts_path();
    if (!known_hosts)
        co_return QStringLiteral("Unable to establish ssh connection to %1").arg(host);
    const Endpoint endpoint{host, OnboardComputerSettings::load().port};
    auto asking = OnboardComputerSession::host_key(endpoint, *known_hosts);
    const HostKey key = co_await asking;
    // Tested before any member is touched. With the object gone, still_wanted is not called
    // either.
    if (!self || (still_wanted && !still_wanted()))
        co_return QStringLiteral("The connection to %1 is no longer wanted").arg(host);
    switch (key.state) {
    case HostKeyState::Known:
        co_return QString();
    case HostKeyState::Unknown:
        // Replaces an earlier question. The port is kept with it, so a later change of settings
        // does not redirect the confirmation.
        asked_ = Asked{host, endpoint.port, key.fingerprint};
        emit changed();
        co_return key.error;
    case HostKeyState::Changed:
        log()->error("{}", key.error.toStdString());
        co_return key.error;
    case HostKeyState::Error:
        break;
    }
    // The cause goes to the log only; the operator gets the general text.
    log()->warn("No host key from {}: {}", host.toStdString(), key.error.toStdString());
    co_return QStringLiteral("Unable to establish ssh connection to %1").arg(host);
}

QCoro::Task<QString> HostKeyQuestion::confirm()
{
    if (!asked_)
        co_return QStringLiteral("No host key was asked about");
    // Copied and cleared before the wait: a second confirm meanwhile finds no question, and after
    // the wait only local values are used.
    const Asked asked = *asked_;
    asked_.reset();
    emit changed();
    const auto known_hosts = OnboardComputerSettings::known_hosts_path();
    if (!known_hosts)
        co_return QStringLiteral("No settings folder holds the known hosts for %1").arg(asked.host);
    auto trusting = OnboardComputerSession::trust_host_key(Endpoint{asked.host, asked.port}, *known_hosts,
                                                           asked.fingerprint);
    const SessionResult trusted = co_await trusting;
    if (!trusted.ok())
        co_return trusted.error;
    log()->info("The host key {} of {} is trusted on the operator's confirmation", asked.fingerprint.toStdString(),
                asked.host.toStdString());
    co_return QString();
}

QString HostKeyQuestion::refuse()
{
    if (!asked_)
        return {};
    // Built before the reset, since it reads the host from the question.
    const QString text = QStringLiteral("The host key of %1 was not trusted: the connection is refused").arg(asked_->host);
    asked_.reset();
    emit changed();
    return text;
}

} // namespace onboard
