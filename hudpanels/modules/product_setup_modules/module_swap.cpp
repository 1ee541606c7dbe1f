#include "hudpanels/modules/product_setup_modules/module_swap.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.module_swap");
    return logger;
}

} // namespace

ModuleSwap::ModuleSwap(QObject *parent) : ProductSetupModule(QStringLiteral("ModuleSwap"), QString::fromLatin1(LAYOUT), parent)
{
}

void ModuleSwap::set_current_id(const QString &text)
{
    if (current_id_ == text)
        return;
    current_id_ = text;
    emit values_changed();
}

void ModuleSwap::set_new_id(const QString &text)
{
    if (new_id_ == text)
        return;
    new_id_ = text;
    emit values_changed();
}

void ModuleSwap::apply()
{
    if (running_)
        return;
    start([](ModuleSwap *self) -> QCoro::Task<> { co_await self->swap(); }(this), "module swap");
}

QCoro::Task<bool> ModuleSwap::swap()
{
    const QPointer<ModuleSwap> self(this);
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (current_id_.trimmed().isEmpty()) {
        set_status(CURRENT_INVALID);
        co_return false;
    }
    if (new_id_.trimmed().isEmpty()) {
        set_status(NEW_INVALID);
        co_return false;
    }
    if (!arm) {
        set_status(NO_PRODUCT);
        co_return false;
    }
    // Positions of the arm's own joints only: anything past them names no board of this arm.
    const std::vector<Device *> joints = arm->joints_list();
    const int count = int(joints.size());
    const auto current = input_parsers::ranged_int(current_id_, 1, count);
    const auto next = input_parsers::ranged_int(new_id_, 1, count);
    if (!current) {
        set_status(CURRENT_INVALID);
        co_return false;
    }
    if (!next) {
        set_status(NEW_INVALID);
        co_return false;
    }
    Device *from = joints[size_t(*current - 1)];
    Device *to = joints[size_t(*next - 1)];
    // The id the arm addresses at the new position (its prefix included).
    const int id = to->device_id();

    running_ = true;
    emit running_changed();
    set_status(QStringLiteral("Applying new ID..."));
    // Held for the whole swap: no demand may reach either board between the two steps.
    HoldSwitch::Hold hold = arm->hold_controls("module swap");

    DeviceWriteTransaction::Options first_options{.factory_mode = true, .holder = QStringLiteral("module swap")};
    first_options.timeout = timeout;
    first_options.attempts = attempts;
    DeviceWriteTransaction first(arm, from, first_options);
    // The board takes its new id at once, so the read-back at the old id is not expected to come.
    first.write(int(PacketID::DEVICE_ID), PacketValue::ints({id}));
    const WriteTransactionResult moved = co_await first.run();
    if (!self)
        co_return false;

    bool ok = false;
    if (moved.failed_step == QLatin1String("factory mode") || moved.failed_step == QLatin1String("product removed") ||
        moved.failed_step == QLatin1String("hold")) {
        log()->warn("Module swap: {}", moved.message.toStdString());
    } else {
        // Factory mode again at the new id: a board that moved is in factory mode there, and
        // whatever fails next, the standby then goes to the id it answers on.
        DeviceWriteTransaction::Options second_options{.factory_mode = true,
                                                       .save = DeviceWriteTransaction::Save::FactorySave,
                                                       .holder = QStringLiteral("module swap")};
        second_options.timeout = timeout;
        second_options.attempts = attempts;
        DeviceWriteTransaction second(arm, to, second_options);
        second.write(int(PacketID::DEVICE_ID), PacketValue::ints({id}));
        const WriteTransactionResult confirmed = co_await second.run();
        if (!self)
            co_return false;
        ok = confirmed.ok && confirmed.standby_sent;
        if (!ok)
            log()->warn("Module swap: {}", confirmed.message.toStdString());
    }
    hold.release();
    running_ = false;
    emit running_changed();
    set_status(ok ? APPLIED : FAILED);
    emit swap_done(ok);
    co_return ok;
}
