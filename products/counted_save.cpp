/*
 * Saves a board's settings and proves it by comparing the save counter read before and after. Each
 * round reads, sends, sleeps and reads again; a missing first reading or a failed send ends the
 * routine, while a missing or unmoved second reading leads to another round if one remains. After
 * each wait the device is checked before it is used again.
 */
#include "products/counted_save.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "products/device.h"

#include <QPointer>

#include <algorithm>

namespace {

const auto &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("products.device");
    return logger;
}

} // namespace

QCoro::Task<CountedSaveResult> counted_save(Device &device, CountedSave how, hc::CancellationToken cancel)
{
    CountedSaveResult result;
    if (!device.connection()) {
        result.outcome = SaveOutcome::NoConnection;
        co_return result;
    }
    const QPointer<Device> self(&device);
    // A copy: the wait must not reach into a device that went meanwhile.
    const DeviceClock clock = device.clock;
    const int save_id = int(PacketID::SAVE);
    // Sets the outcome as well, so the code can return as soon as it says true.
    const auto stopped = [&] {
        if (self && !cancel.cancelled())
            return false;
        result.outcome = SaveOutcome::Cancelled;
        return true;
    };
    // A tries of 0 or less still gives one round.
    for (int round = 0; round < std::max(1, how.tries); ++round) {
        if (stopped())
            co_return result;
        result.rounds = round + 1;
        // Cleared so that a reading from an earlier round cannot pass for one of this round.
        result.before.reset();
        result.after.reset();
        const auto before = co_await self->request(save_id, how.counter_timeout, how.counter_attempts, how.override);
        if (stopped())
            co_return result;
        if (!before) {
            result.outcome = SaveOutcome::NoCounter;
            co_return result;
        }
        result.before = before->to_doubles().front();
        if (!self->send(save_id, PacketValue::ints({0}), how.override)) {
            result.outcome = SaveOutcome::NotSent;
            co_return result;
        }
        if (!co_await clock.sleep(cancel, how.settle) || stopped())
            co_return result;
        const auto after = co_await self->request(save_id, how.readback_timeout, how.readback_attempts, how.override);
        if (stopped())
            co_return result;
        if (!after) {
            result.outcome = SaveOutcome::NoReadBack;
            continue;
        }
        result.after = after->to_doubles().front();
        // From 41, a reading of 42 is a save; 41 again or 0 is not.
        if (*result.after > *result.before) {
            result.outcome = SaveOutcome::Saved;
            co_return result;
        }
        result.outcome = SaveOutcome::CounterNotMoved;
        log()->debug("Save counter of {} read {} after {}", self->device_id(), *result.after, *result.before);
    }
    co_return result;
}
