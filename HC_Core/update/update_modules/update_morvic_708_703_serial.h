#pragma once
// The second manipulator line over its serial link: the base communication board on the link is
// written first, then, through its relay, every joint board and the accessory-port board; the
// boards behind the relay are started one by one, the relay ended and the base board started. A
// single rotate unit is one joint board on a direct line: it is only erased and written.
#include "HC_Core/update/update_modules/update_base.h"

class UpdateMorvic708703Serial : public UpdateBase {
    Q_OBJECT
public:
    UpdateMorvic708703Serial(HSProduct &product, UpdateSet update_set, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Base & Joints - Serial"); }
    bool single_rotate() const { return single_rotate_; }

protected:
    QCoro::Task<bool> run_update(HoldSwitch::Hold &hold) override;

private:
    QCoro::Task<bool> update_single_rotate();
    QCoro::Task<bool> update_full();
    // Writes and starts the accessory-port board behind the relay; a failure is said and added to
    // `failed`, and the run goes on.
    QCoro::Task<> update_accessory(int id, int boards, QList<int> &failed);

    bool single_rotate_ = false;
};
