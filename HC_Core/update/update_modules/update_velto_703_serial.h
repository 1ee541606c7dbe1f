#pragma once
// The first manipulator line over its serial link: only the joint board on the link is written;
// the boards chained behind it take the update from it, and the runner waits for them to answer.
#include "HC_Core/update/update_modules/update_base.h"

class UpdateVelto703Serial : public UpdateBase {
    Q_OBJECT
public:
    UpdateVelto703Serial(HSProduct &product, UpdateSet update_set, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Velto joints - Serial"); }

    // How long the chained boards are given: the first transfer's duration times
    // ceil((n + n mod 2 - 2) / 2) for n boards.
    static double chained_wait_factor(int boards);

protected:
    QCoro::Task<bool> run_update(HoldSwitch::Hold &hold) override;

private:
    // Image check to start: true when the board on the link was written. Sets the transfer time.
    QCoro::Task<bool> write_link_board();
    QCoro::Task<bool> wait_for_chained_boards();

    double transfer_seconds_ = 0;
};
