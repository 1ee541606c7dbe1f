/*
 * Shows, renames and captures an arm's position presets around one shared selection that both
 * rename and capture act on. Plain entry points check the product and hand a coroutine to start();
 * the coroutine talks to the arm and touches members again only after testing its QPointers, since
 * the module or the board can be gone after a co_await. Names reach the panel through
 * show_names(), which copies what the device holds and emits values_changed.
 */
#include "hudpanels/modules/product_setup_modules/position_presets_module.h"

#include "HC_Core/timer_sleep.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"

namespace {

// Null for no product, a product that is not an arm, an arm without the name device or a device
// without the capability, so callers need one test only.
PosPresetNameDevice *names_of(HSProduct *product)
{
    auto *arm = dynamic_cast<ProductArm *>(product);
    Device *d = arm ? arm->pos_preset_name_device() : nullptr;
    return d ? d->capability<PosPresetNameDevice>() : nullptr;
}

QCoro::Task<> run_read(QPointer<PositionPresetsModule> module)
{
    if (module)
        co_await module->read_names();
}

// The name is held by value, because the reference given to rename() may be gone by the time the
// task uses it.
QCoro::Task<> run_rename(QPointer<PositionPresetsModule> module, QString name)
{
    if (module)
        co_await module->rename_preset(std::move(name));
}

QCoro::Task<> run_capture(QPointer<PositionPresetsModule> module)
{
    if (module)
        co_await module->capture_preset();
}

} // namespace

PositionPresetsModule::PositionPresetsModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("PositionPresetsModule"), QString::fromLatin1(LAYOUT), parent)
{
}

QString PositionPresetsModule::shown_name(const std::optional<QString> &name)
{
    if (!name)
        return QStringLiteral("-");
    QString text = *name;
    // Only trailing NULs go: "AB" followed by six of them becomes "AB", and a name of NULs alone
    // becomes empty and shows as "-".
    while (!text.isEmpty() && text.back() == QChar(0))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QStringList PositionPresetsModule::preset_entries() const
{
    QStringList out;
    // The index is filled in before the name, so a "%1" inside a name is not expanded.
    for (int i = 0; i < PRESET_COUNT; ++i)
        out << QStringLiteral("%1. %2").arg(i).arg(names_.value(i));
    return out;
}

QString PositionPresetsModule::selected_entry() const { return preset_entries().value(selected_); }

void PositionPresetsModule::on_product(HSProduct *product)
{
    if (PosPresetNameDevice *names = names_of(product))
        for (auto &name : names->pos_preset_names)
            bound.bind(&names->device(), name, [this] { show_names(); });
    refresh();
}

void PositionPresetsModule::show_names()
{
    PosPresetNameDevice *names = names_of(product());
    // Without a device every name is overwritten with "-", so the former product's names do not
    // stay on screen.
    for (int i = 0; i < PRESET_COUNT; ++i)
        names_[i] = names ? shown_name(names->pos_preset_names[size_t(i)].get()) : QStringLiteral("-");
    emit values_changed();
}

void PositionPresetsModule::refresh()
{
    // Reset before show_names(), whose signal also publishes the selection and the button text.
    selected_ = 0;
    rename_text_ = QStringLiteral("Rename");
    show_names();
    if (names_of(product()))
        start(run_read(this), "preset names");
}

QCoro::Task<> PositionPresetsModule::read_names()
{
    PosPresetNameDevice *names = names_of(product());
    if (!names)
        co_return;
    const QPointer<PositionPresetsModule> self(this);
    const QPointer<Device> board(&names->device());
    co_await names->get_pos_preset_names();
    if (self && board)
        self->show_names();
}

void PositionPresetsModule::choose_entry(const QString &entry)
{
    if (entry.isEmpty() || !entry.front().isDigit())
        return;
    // Only the first character counts: "2. Home" selects 2. This holds while indexes have one
    // digit.
    const int index = entry.front().digitValue();
    if (index < 0 || index >= PRESET_COUNT || index == selected_)
        return;
    selected_ = index;
    emit values_changed();
}

void PositionPresetsModule::rename(const QString &name)
{
    if (names_of(product()))
        start(run_rename(this, name), "preset rename");
}

QCoro::Task<bool> PositionPresetsModule::rename_preset(QString name)
{
    PosPresetNameDevice *names = names_of(product());
    if (!names)
        co_return false;
    const QPointer<PositionPresetsModule> self(this);
    const QPointer<Device> board(&names->device());
    // Copied before the co_await, as the user can select another preset while the write runs; the
    // status must name the one written.
    const int index = selected_;
    const bool ok = co_await names->set_pos_preset_name(index, std::move(name));
    if (!self || !board)
        co_return false;
    if (ok)
        board->save();
    set_status(ok ? QStringLiteral("Preset %1 renamed.").arg(index) : QStringLiteral("Preset %1 was not renamed.").arg(index));
    show_names();
    co_return ok;
}

void PositionPresetsModule::capture()
{
    if (capture_enabled_ && dynamic_cast<ProductArm *>(product()))
        start(run_capture(this), "preset capture");
}

QCoro::Task<bool> PositionPresetsModule::capture_preset()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!arm || !capture_enabled_)
        co_return false;
    const QPointer<PositionPresetsModule> self(this);
    capture_text_ = QStringLiteral("Capturing");
    // Cleared before waiting, so a second capture is turned away both in capture() and here.
    capture_enabled_ = false;
    emit values_changed();
    const bool ok = co_await arm->async_capture_pos_preset(selected_, CAPTURE_ATTEMPTS);
    if (!self)
        co_return ok;
    capture_text_ = ok ? QStringLiteral("Captured") : QStringLiteral("Failed");
    emit values_changed();
    // The button stays disabled while the result is shown and is enabled again together with its
    // "Capture" text.
    co_await hc::TimerSleep(capture_feedback);
    if (!self)
        co_return ok;
    capture_text_ = QStringLiteral("Capture");
    capture_enabled_ = true;
    emit values_changed();
    co_return ok;
}
