#include "HC_Core/update/update_modules/morvic_update/onboard_steps.h"

#include "HC_Core/commconnection.h"
#include "products/hs_product.h"

#include <QLocale>
#include <QPointer>

namespace morvic_update {

QString computer_host(const HSProduct &product)
{
    const CommConnection *link = product.connection();
    if (!link || link->type() != CommType::UDP)
        return {};
    return link->socket_ip;
}

QCoro::Task<onboard::CommandResult> run_remote(UpdateBase &runner, onboard::OnboardComputerSession &session,
                                               QString command)
{
    const QPointer<UpdateBase> self(&runner);
    auto running = session.run_command(command, [self](const QString &line) {
        if (!self)
            return;
        self->set_status_msg(line);
        if (self->status_percentage() < 95)
            self->set_status_percentage(self->status_percentage() + 0.5);
    });
    co_return co_await running;
}

TransferStatus transfer_status(qint64 done, qint64 total, double from, double to)
{
    const QLocale english(QLocale::English);
    TransferStatus s;
    s.percentage = total > 0 ? from + double(done) / double(total) * (to - from) : to;
    s.text = QStringLiteral("Transferred %1 KB of %2 KB")
                 .arg(english.toString(qlonglong(done / 1024)), english.toString(qlonglong(total / 1024)));
    return s;
}

} // namespace morvic_update
