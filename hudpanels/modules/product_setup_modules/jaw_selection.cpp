/*
 * Writes one of a fixed table of jaw configurations to the first joint of the shown arm, and sends
 * that joint its zeroing demand. choose_jaw starts write_configuration as a task, which looks the
 * name up in configurations(), turns the arm's controls off and awaits one device write
 * transaction before it reports through the status text and write_done. writing_ spans that wait
 * and turns further choices away. The zeroing current takes a separate path:
 * set_jaw_current_setting stores it, and zero_jaws reads it at the moment the demand is sent.
 */
#include "hudpanels/modules/product_setup_modules/jaw_selection.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/product_setup_modules/jaw_zeroing.h"
#include "products/base_products.h"

namespace {

using E = EndEffectors;

// The QPointer is a parameter, so it lives in the coroutine frame and reads as null if the module
// is destroyed before the write begins.
QCoro::Task<> run_write(QPointer<JawSelectionModule> module, QString name)
{
    if (module)
        co_await module->write_configuration(std::move(name));
}

} // namespace

const std::vector<JawSelectionModule::Configuration> &JawSelectionModule::configurations()
{
    // Built once and const, so the pointers configuration() hands out stay valid across
    // suspensions. The first row also gives the selector its initial text, so the order of the
    // rows matters.
    static const std::vector<Configuration> table{
        {QStringLiteral("HX-5010 Finger"),
         {5010, 0, 0, 0, 0, 0, 0},
         {0.0f, 1000.0f, -1000.0f, 0.0f, 1.27f, 0.0f},
         {7.5f, 0.1f},
         E::HX_5010_005},
        {QStringLiteral("HX-5020 Parallel"),
         {5020, 0, 0, 0, 0, 0, 0},
         {0.0f, 1000.0f, -1000.0f, 0.0f, 1.27f, 0.0f},
         {7.5f, 0.1f},
         E::HX_5020_005},
        {QStringLiteral("HX-5030 Cutter"),
         {5030, 0, 0, 0, 0, 0, 0},
         {0.0f, 1000.0f, -1000.0f, 0.0f, 0.318f, 1.0f},
         {10.0f, 0.1f},
         E::HX_5030_005},
    };
    return table;
}

const JawSelectionModule::Configuration *JawSelectionModule::configuration(const QString &name)
{
    for (const Configuration &c : configurations())
        if (c.name == name)
            return &c;
    return nullptr;
}

JawSelectionModule::JawSelectionModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("JawSelectionModule"), QString::fromLatin1(LAYOUT), parent),
      // Whatever jaw is fitted: the selector names the jaw last written from here.
      selector_text_(configurations().front().name),
      current_setting_(jaw_zeroing::load(SETTINGS_FILE))
{
}

QStringList JawSelectionModule::jaw_choices() const
{
    QStringList out;
    for (const Configuration &c : configurations())
        out << c.name;
    return out;
}

QStringList JawSelectionModule::current_settings() const { return jaw_zeroing::SETTINGS; }

void JawSelectionModule::set_jaw_current_setting(const QString &setting)
{
    // A name outside the table and the setting already in use both end here, without saving or
    // signalling.
    if (!jaw_zeroing::SETTINGS.contains(setting) || setting == current_setting_)
        return;
    current_setting_ = setting;
    save_devices();
    if (!jaw_zeroing::save(SETTINGS_FILE, current_setting_))
        set_status(jaw_zeroing::NOT_SAVED);
    emit values_changed();
}

void JawSelectionModule::choose_jaw(const QString &name)
{
    if (writing_ || !configuration(name))
        return;
    start(run_write(this, name), "jaw configuration");
}

QCoro::Task<bool> JawSelectionModule::write_configuration(QString name)
{
    const Configuration *c = configuration(name);
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (writing_ || !c || !arm || arm->joints_list().empty())
        co_return false;
    const QPointer<JawSelectionModule> self(this);
    const QPointer<ProductArm> written_arm(arm);
    // Set before the first suspension, so a second call during the write fails the check above.
    writing_ = true;
    selector_text_ = c->name;
    emit values_changed();
    const QString started = QStringLiteral("Updating %1 configuration... ").arg(c->name);
    set_status(started);

    arm->set_controls_off();
    DeviceWriteTransaction::Options options{.factory_mode = true,
                                            .save = DeviceWriteTransaction::Save::FactorySave,
                                            .holder = QStringLiteral("jaw selection")};
    options.timeout = timeout;
    options.attempts = attempts;
    DeviceWriteTransaction write(arm, arm->joints_list().front(), options);
    write.write(int(PacketID::LINK_ATTACHMENT_0), PacketValue::floats_of(c->link_attachment))
        .write(int(PacketID::LINEAR_PARAMETERS), PacketValue::floats_of(c->linear_parameters))
        .write(int(PacketID::POSITION_LIMIT_FACTORY), PacketValue::floats_of(c->limits))
        .write(int(PacketID::POSITION_LIMIT), PacketValue::floats_of(c->limits));
    const EndEffectors type = c->type;
    const WriteTransactionResult result = co_await write.run();
    // The module may be gone after the wait, so the result comes from a local and no member is
    // touched.
    if (!self)
        co_return result.ok;
    // A board left outside STANDBY is a failure too: the transaction says so.
    const bool ok = result.ok && result.standby_sent;
    // This is the arm the write went to, even if product() has changed during the wait, and it is
    // null if that arm was destroyed.
    if (ok && written_arm)
        written_arm->set_end_effector(type);
    writing_ = false;
    set_status(started + (ok ? QStringLiteral("success.") : QStringLiteral("failed.")));
    emit values_changed();
    emit write_done(ok);
    co_return ok;
}

void JawSelectionModule::zero_jaws()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!arm || arm->joints_list().empty())
        return;
    // With 1200mA chosen the demand is {-1200, 75}.
    arm->joints_list().front()->send(
        int(PacketID::AUTO_LIMIT_DEMAND),
        PacketValue::floats({float(jaw_zeroing::current_for(current_setting_)), float(ZEROING_VELOCITY)}));
}
