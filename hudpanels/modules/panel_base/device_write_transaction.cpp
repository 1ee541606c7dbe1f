/*
 * Runs one queued set of board writes as a coroutine, with the product held from before the first
 * request until the last one. run guards the start and owns the hold, body performs the steps and
 * stops at the first failure, and back_to_standby undoes FACTORY. They share one result, whose
 * factory_entered flag decides whether the way back is needed. The product and device are weak
 * pointers, because either can vanish while a step is awaited.
 */
#include "hudpanels/modules/panel_base/device_write_transaction.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "products/hs_product.h"
#include "products/product_hold.h"

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.write_transaction");
    return logger;
}

QString packet_name(int packet_id)
{
    // An id without an enum name is shown as its number, so the failure message still identifies
    // the packet.
    if (const auto name = enum_name(PacketID(packet_id)))
        return QString::fromLatin1(name->data(), int(name->size()));
    return QString::number(packet_id);
}

} // namespace

DeviceWriteTransaction::DeviceWriteTransaction(HSProduct *product, Device *device, Options options)
    : product_(product), device_(device), options_(std::move(options))
{
    // The connection and id are copied now because back_to_standby needs them after the device
    // object has gone. With a null device they stay unset and run ends at product_gone.
    if (device) {
        connection_ = device->connection();
        device_id_ = device->device_id();
    }
}

DeviceWriteTransaction &DeviceWriteTransaction::write(int packet_id, PacketValue data)
{
    writes_.push_back({packet_id, std::move(data)});
    return *this;
}

bool DeviceWriteTransaction::product_gone() const { return !product_ || product_->removed() || !device_; }

QCoro::Task<WriteTransactionResult> DeviceWriteTransaction::run(hc::CancellationToken token)
{
    if (ran_)
        co_return WriteTransactionResult{false, QStringLiteral("hold"), QStringLiteral("This write has already run.")};
    // Set before the product check, so a run refused because the product was gone also uses up the
    // transaction.
    ran_ = true;
    if (product_gone())
        co_return WriteTransactionResult{false, QStringLiteral("product removed"),
                                         QStringLiteral("Nothing was written: the product or its board is gone.")};

    // The hold is taken here and given back when this frame ends, whatever path it takes.
    ProductHold hold = hold_product_still(product_.data(), options_.holder.toStdString());

    WriteTransactionResult result = co_await body(token);
    // This comes before the hold is released, so the controls stay held until the STANDBY request
    // has finished.
    if (result.factory_entered)
        co_await back_to_standby(result);
    hold.release();
    if (!result.ok)
        log()->warn("{}", result.message.toStdString());
    co_return result;
}

QCoro::Task<WriteTransactionResult> DeviceWriteTransaction::body(hc::CancellationToken token)
{
    WriteTransactionResult result;
    const auto fail = [&result](const char *step, QString message) {
        result.ok = false;
        result.failed_step = QString::fromLatin1(step);
        result.message = std::move(message);
        return result;
    };
    // Asked after each awaited step, before its outcome is judged or device_ is used again. When a
    // cancel and a removal coincide, the cancel is reported.
    const auto interrupted = [&]() -> bool {
        if (token.cancelled()) {
            fail("cancelled", QStringLiteral("The write was cancelled; settings written before it stay on the board "
                                             "until it restarts, nothing was saved."));
            return true;
        }
        if (product_gone()) {
            fail("product removed", QStringLiteral("The product was removed during the write; nothing was saved."));
            return true;
        }
        return false;
    };

    if (options_.factory_mode) {
        // Asked for is enough: a board may have taken it even when its read-back was lost.
        result.factory_entered = true;
        const bool entered = co_await device_->set_mode(Mode::FACTORY, options_.timeout, options_.attempts);
        if (interrupted())
            co_return result;
        if (!entered)
            co_return fail("factory mode", QStringLiteral("Board %1 did not enter factory mode; nothing was written.")
                                               .arg(device_id_));
    }

    for (const Write &w : writes_) {
        PacketValue data = w.data;
        const SetResult written = co_await device_->set2(w.packet_id, std::move(data), options_.timeout, options_.attempts);
        // Stored before the interruption check, so a write during which a cancel arrived still has
        // its entry.
        result.writes.push_back(written);
        if (interrupted())
            co_return result;
        if (!written.success)
            co_return fail("write", QStringLiteral("Board %1 did not confirm %2; nothing was saved.")
                                        .arg(device_id_)
                                        .arg(packet_name(w.packet_id)));
    }

    switch (options_.save) {
    case Save::None:
        break;
    case Save::FactorySave: {
        // The factory save enters FACTORY itself.
        result.factory_entered = true;
        const bool saved = co_await device_->factory_save(options_.timeout, options_.attempts);
        if (interrupted())
            co_return result;
        if (!saved)
            co_return fail("save", QStringLiteral("Board %1 did not confirm the save; the new values are lost when it "
                                                  "restarts.")
                                       .arg(device_id_));
        break;
    }
    // Nothing is awaited or read back here: success means the save was sent, whereas the factory
    // save waits for confirmation.
    case Save::PlainSave:
        if (!device_->save())
            co_return fail("save", QStringLiteral("The save could not be sent to board %1.").arg(device_id_));
        break;
    }
    result.ok = true;
    result.message = QStringLiteral("Written to board %1.").arg(device_id_);
    co_return result;
}

// The reference stays valid across the awaits because run owns the result and waits for this
// coroutine.
QCoro::Task<> DeviceWriteTransaction::back_to_standby(WriteTransactionResult &result)
{
    bool back = false;
    if (device_) {
        back = co_await device_->set_mode(Mode::STANDBY, options_.timeout, options_.attempts);
    } else if (connection_) {
        // The board object is gone with its product, the board is not: tell it directly, but
        // never past held sending: an emergency stop's DISABLED must stay until the stop is released.
        back = connection_->send_packet(device_id_, int(PacketID::MODE),
                                        PacketValue::ints({int32_t(to_int(Mode::STANDBY))}), false);
    }
    result.standby_sent = back;
    // Only a success is turned into a standby failure. An earlier failure keeps its own step and
    // message, and standby_sent alone tells that the way back failed too.
    if (!back && result.ok) {
        result.ok = false;
        result.failed_step = QStringLiteral("standby");
        result.message = QStringLiteral("Board %1 did not return to standby after the write; it may still be in "
                                        "factory mode.")
                             .arg(device_id_);
    }
}
