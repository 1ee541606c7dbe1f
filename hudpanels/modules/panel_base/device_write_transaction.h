#pragma once
// Writing settings to one board of a product, as every setup panel does it:
//  1. hold the product still (hold_product_still): an arm's controls are held off and its paired
//     master arm stopped, a master arm's passthrough is held stopped;
//  2. optionally put the board into FACTORY, checked by read-back;
//  3. write each value with read-back (Device::set2), keeping every result;
//  4. store the settings: the verified factory save, or a plain SAVE [0];
//  5. once FACTORY was asked for, put the board back into STANDBY on every path (a failed step,
//     a cancel, the product removed meanwhile), so a board is never left in FACTORY;
//  6. give back the hold, which ends only this transaction's hold: an emergency stop or another
//     tool holding the same product keeps it held.
// The outcome names the step that failed and says it in words an operator can act on.
#include "HC_Core/async_tools.h"
#include "HC_Core/enums/packet_value.h"
#include "products/device.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class HSProduct;

struct WriteTransactionResult {
    bool ok = false;
    // "hold", "factory mode", "write", "save", "standby", "cancelled", "product removed"; empty when ok.
    QString failed_step;
    // What an operator reads: what was done, or what failed.
    QString message;
    // One entry per write that was tried, in order.
    std::vector<SetResult> writes;
    bool factory_entered = false;
    bool standby_sent = false;
};

class DeviceWriteTransaction {
public:
    enum class Save { None, FactorySave, PlainSave };
    struct Write {
        int packet_id = 0;
        PacketValue data;
    };
    struct Options {
        bool factory_mode = false;
        Save save = Save::None;
        // Named in the holds the transaction takes.
        QString holder = QStringLiteral("settings write");
        double timeout = Device::DEFAULT_TIMEOUT;
        int attempts = Device::DEFAULT_ATTEMPTS;
    };

    DeviceWriteTransaction(HSProduct *product, Device *device, Options options);
    DeviceWriteTransaction(HSProduct *product, Device *device) : DeviceWriteTransaction(product, device, Options{}) {}

    DeviceWriteTransaction &write(int packet_id, PacketValue data);
    // Runs once; a second run gives a failed result. The token ends it after the current step.
    QCoro::Task<WriteTransactionResult> run(hc::CancellationToken token = {});

private:
    QCoro::Task<WriteTransactionResult> body(hc::CancellationToken token);
    QCoro::Task<> back_to_standby(WriteTransactionResult &result);
    bool product_gone() const;

    QPointer<HSProduct> product_;
    QPointer<Device> device_;
    QPointer<PacketConnection> connection_;
    int device_id_ = 0;
    Options options_;
    std::vector<Write> writes_;
    bool ran_ = false;
};
