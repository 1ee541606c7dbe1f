#pragma once
// The master arm over its USB serial link: the base board on the link, then through its relay the
// joint boards the arm reports active and the handle board. Nothing is started: the boards run
// their new firmware when the master arm is next powered.
#include "HC_Core/update/update_modules/update_base.h"

class UpdateMasterArm705Serial : public UpdateBase {
    Q_OBJECT
public:
    UpdateMasterArm705Serial(HSProduct &product, UpdateSet update_set, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Masterarm base, joints, & handle"); }
    // The joint boards of the set that the arm reports active, in ascending order.
    QList<int> joints() const { return joints_; }

protected:
    QCoro::Task<bool> run_update(HoldSwitch::Hold &hold) override;

private:
    // Asks for the cable to be plugged again and tries to reach the bootloader meanwhile.
    QCoro::Task<bool> replug_prompt();
    QCoro::Task<bool> update_handle(int id, const HexImage &lines, HexRange range, int boards);

    QList<int> joints_;
};
