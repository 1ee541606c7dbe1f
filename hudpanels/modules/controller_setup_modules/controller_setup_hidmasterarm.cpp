/*
 * Lets the operator choose which device each of seven master arm channels drives, and with which
 * sign. A timer copies the arm's ids and scales into the bars while the box is shown. A choice
 * stays in its bar until upload() has parsed all seven and replaced the arm's id list in one go,
 * whereas a sign change goes to the arm at once. Both mark the mapping as custom; saving it under
 * a name, or loading another, also saves the user's devices. Bar k stands for entry k + 1 of the
 * arm's lists, and entry 0 has no bar.
 */
#include "hudpanels/modules/controller_setup_modules/controller_setup_hidmasterarm.h"

#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "devicemanager/devicemanager.h"
#include "hc_logging.h"
#include "products/base_products.h"

#include <QTimer>

#include <cmath>
#include <iostream>

namespace {

const auto &log()
{
    static const auto logger = getLogger("controller_setup_hidmasterarm");
    return logger;
}

// Added to an arm's own device id to get the id offered in the bars: device 1 becomes 193, shown
// as 0xc1.
constexpr int LETTER_BASE = 192;
const QString DEFAULT_NAME = QStringLiteral("default");

} // namespace

// ---- bar ----

HIDMasterArmMappingBar::HIDMasterArmMappingBar(int mapping_number, QObject *parent)
    : QObject(parent), number_(mapping_number)
{
}

QString HIDMasterArmMappingBar::text_of(int id)
{
    return id == 0 ? QStringLiteral("None") : QStringLiteral("0x") + QString::number(id, 16).toLower();
}

// Accepts "None" or hexadecimal with the prefix, in either case, within one byte: "0xCA" gives
// 202, while "0x100" is refused as 256. A bare "0x" leaves an empty string that does not parse,
// and "0x0" means the same as "None".
std::optional<int> HIDMasterArmMappingBar::id_of(const QString &text)
{
    if (text.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
        return 0;
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return std::nullopt;
    bool ok = false;
    const int id = text.mid(2).toInt(&ok, 16);
    if (!ok || id < 0 || id > 255)
        return std::nullopt;
    return id;
}

// Takes over the values the arm holds but leaves the chosen text alone, so the periodic refresh
// does not wipe a choice that waits for its upload. A scale of 0 counts as plus.
void HIDMasterArmMappingBar::show(int id, double scale, const QStringList &choices)
{
    current_ = text_of(id);
    sign_ = scale >= 0 ? QStringLiteral("+") : QStringLiteral("-");
    choices_ = choices;
    emit changed();
}

void HIDMasterArmMappingBar::set_chosen(const QString &text)
{
    chosen_ = text;
    emit changed();
}

// ---- box ----

std::function<bool()> &HIDMasterArmSettingsBox::saver()
{
    // Returned by reference, so assigning to saver() replaces the function for every box in the
    // process.
    static std::function<bool()> save = [] { return DeviceManager::save_user_settings(); };
    return save;
}

void HIDMasterArmSettingsBox::save_devices()
{
    // The first pair of brackets fetches the stored function, the second runs it.
    if (saver()())
        return;
    // The box's change holds in the running station; the operator is told it will not come back.
    error_text_ = QStringLiteral("The devices file could not be saved: this change is lost when the station closes.");
    log()->error("{}", error_text_.toStdString());
    emit state_changed();
}

HIDMasterArmSettingsBox::HIDMasterArmSettingsBox(HIDMasterArm *hid, QObject *parent)
    : OperatorPanel(parent), hid_(hid), timer_(new QTimer(this)), note_(new TransientStatus(this))
{
    // The bars are children of the box and are deleted with it; their numbers run from 1 to 7.
    for (int k = 0; k < BAR_COUNT; ++k)
        bars_[size_t(k)] = new HIDMasterArmMappingBar(k + 1, this);
    connect(timer_, &QTimer::timeout, this, &HIDMasterArmSettingsBox::refresh_bars);
    if (hid_) {
        list_text_ = name_text_ = hid_->use_default_settings ? DEFAULT_NAME : hid_->mapping_name;
        for (int k = 0; k < BAR_COUNT; ++k) {
            const size_t e = size_t(k + 1);
            // The chosen texts start from the arm's present ids, so an upload that follows a
            // single choice keeps the other six channels. An entry the list is too short for
            // counts as None.
            bars_[size_t(k)]->set_chosen(
                HIDMasterArmMappingBar::text_of(e < hid_->target_ext_device_ids.size() ? hid_->target_ext_device_ids[e] : 0));
        }
    }
    refresh_bars();
}

QList<QObject *> HIDMasterArmSettingsBox::bar_objects() const
{
    QList<QObject *> out;
    for (auto *b : bars_)
        out << b;
    return out;
}

void HIDMasterArmSettingsBox::on_shown()
{
    // Refreshed at once, because the timer fires for the first time after a full period.
    refresh_bars();
    timer_->start(REFRESH_PERIOD);
}

void HIDMasterArmSettingsBox::on_hidden() { timer_->stop(); }

QStringList HIDMasterArmSettingsBox::choices() const
{
    QStringList out{QStringLiteral("None"), QStringLiteral("0xca")};
    // The cast yields null for no target and for a target that is not an arm; the list then holds
    // just the two fixed entries.
    auto *arm = hid_ ? dynamic_cast<ProductArm *>(hid_->target()) : nullptr;
    if (arm && !arm->removed())
        for (int id : arm->get_active_device_ids())
            out << HIDMasterArmMappingBar::text_of(id + LETTER_BASE);
    return out;
}

void HIDMasterArmSettingsBox::refresh_bars()
{
    // Without a paired target the bars keep what they last showed and the box is disabled.
    const bool paired = hid_ && hid_->target() != nullptr;
    if (paired) {
        const QStringList list = choices();
        for (int k = 0; k < BAR_COUNT; ++k) {
            const size_t e = size_t(k + 1);
            bars_[size_t(k)]->show(e < hid_->target_ext_device_ids.size() ? hid_->target_ext_device_ids[e] : 0,
                                   e < hid_->target_position_scale.size() ? hid_->target_position_scale[e] : 1.0, list);
        }
    }
    if (paired != enabled_) {
        enabled_ = paired;
    }
    // Sent on every refresh, not just when the pairing changes, since values such as the mapping
    // names are read from the arm without a signal of their own.
    emit state_changed();
}

void HIDMasterArmSettingsBox::choose(int k, const QString &value)
{
    if (k < 0 || k >= BAR_COUNT)
        return;
    // Text that is no id is turned away here, so the bar keeps its last valid choice.
    if (!HIDMasterArmMappingBar::id_of(value)) {
        note_->show(QStringLiteral("\"%1\" is no device id: bar %2 unchanged.").arg(value).arg(k + 1));
        return;
    }
    bars_[size_t(k)]->set_chosen(value);
    upload_blinking_ = true;
    emit state_changed();
}

void HIDMasterArmSettingsBox::upload()
{
    if (!hid_)
        return;
    // The last channel set to None needs a confirmation first; confirm_axis7() carries on from
    // there.
    if (bars_.back()->chosen_text().compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) {
        axis7_open_ = true;
        emit state_changed();
        return;
    }
    do_upload();
}

void HIDMasterArmSettingsBox::confirm_axis7(bool upload)
{
    // An answer without an open question is ignored, so a repeated click does not upload twice.
    if (!axis7_open_)
        return;
    // Cleared before the upload, whose own state_changed would otherwise show the warning as still
    // open.
    axis7_open_ = false;
    if (upload)
        do_upload();
    emit state_changed();
}

void HIDMasterArmSettingsBox::do_upload()
{
    if (!hid_)
        return;
    // Eight entries for seven bars: entry 0 stays 0 and bar k fills entry k + 1, so "0xc1" in the
    // first bar puts 193 into ids[1].
    std::vector<int> ids(8, 0);
    for (int k = 0; k < BAR_COUNT; ++k) {
        const auto id = HIDMasterArmMappingBar::id_of(bars_[size_t(k)]->chosen_text());
        // All bars are parsed before the arm is touched; one bad text leaves its whole list as it
        // was.
        if (!id) {
            note_->show(QStringLiteral("Bar %1 holds no device id: nothing uploaded.").arg(k + 1));
            return;
        }
        ids[size_t(k + 1)] = *id;
    }
    hid_->target_ext_device_ids = ids;
    mark_custom();
    upload_blinking_ = false;
    save_blinking_ = true;
    refresh_bars();
}

void HIDMasterArmSettingsBox::toggle_sign(int k)
{
    if (!hid_ || k < 0 || k >= BAR_COUNT)
        return;
    const size_t e = size_t(bars_[size_t(k)]->mapping_number());
    std::vector<double> scale = hid_->target_position_scale;
    if (e >= scale.size())
        return;
    // Flips the sign the bar shows and keeps the magnitude: 0.5 shown as plus becomes -0.5, and
    // back to 0.5 on the next press.
    scale[e] = bars_[size_t(k)]->sign_text() == QLatin1String("-") ? std::abs(scale[e]) : -std::abs(scale[e]);
    hid_->target_position_scale = scale;
    mark_custom();
    save_blinking_ = true;
    refresh_bars();
}

void HIDMasterArmSettingsBox::mark_custom()
{
    if (!hid_)
        return;
    hid_->use_default_settings = false;
    // A mapping that already has its own name keeps it, so that saving offers the same name again.
    if (list_text_ == DEFAULT_NAME)
        list_text_ = name_text_ = QStringLiteral("custom");
    emit state_changed();
}

QStringList HIDMasterArmSettingsBox::mapping_names() const
{
    QStringList names{DEFAULT_NAME};
    if (hid_)
        names << hid_->get_current_mappings().first;
    return names;
}

bool HIDMasterArmSettingsBox::axis_b_rotate() const { return hid_ && hid_->masterarm_axis_b_rotate; }

void HIDMasterArmSettingsBox::choose_mapping(const QString &name)
{
    if (!hid_ || name.isEmpty())
        return;
    hid_->use_default_settings = name == DEFAULT_NAME;
    hid_->load_mapping(name);
    // Read back from the arm after the load, so the box names what the arm now holds and not what
    // was asked for.
    list_text_ = name_text_ = hid_->use_default_settings ? DEFAULT_NAME : hid_->mapping_name;
    upload_blinking_ = save_blinking_ = false;
    error_text_.clear();
    for (int k = 0; k < BAR_COUNT; ++k) {
        const size_t e = size_t(k + 1);
        bars_[size_t(k)]->set_chosen(
            HIDMasterArmMappingBar::text_of(e < hid_->target_ext_device_ids.size() ? hid_->target_ext_device_ids[e] : 0));
    }
    save_devices();
    refresh_bars();
}

void HIDMasterArmSettingsBox::set_name_text(const QString &text)
{
    name_text_ = text;
    emit state_changed();
}

void HIDMasterArmSettingsBox::save_mapping()
{
    if (!hid_)
        return;
    // On failure the save button goes on blinking and the list keeps its old name, since the
    // change is still unsaved.
    if (!hid_->save_mapping(name_text_)) {
        error_text_ = hid_->last_mapping_error;
        emit state_changed();
        return;
    }
    error_text_.clear();
    list_text_ = name_text_;
    save_blinking_ = false;
    save_devices();
    refresh_bars();
}

void HIDMasterArmSettingsBox::delete_mapping(const QString &name)
{
    if (!hid_)
        return;
    if (name == DEFAULT_NAME) {
        std::cout << "The default mapping cannot be deleted" << std::endl;
        note_->show(QStringLiteral("The default mapping cannot be deleted."));
        return;
    }
    const std::string error = masterarm_mapping_files::remove(masterarm_mapping_files::Kind::Hid, name.toStdString());
    if (!error.empty()) {
        error_text_ = QStringLiteral("Mapping not deleted: %1").arg(QString::fromStdString(error));
        log()->warn("{}", error_text_.toStdString());
        emit state_changed();
        return;
    }
    // Whichever mapping was deleted, the box returns to the default one, which also clears the
    // blinking and saves the devices.
    choose_mapping(DEFAULT_NAME);
    note_->show(QStringLiteral("Mapping \"%1\" deleted.").arg(name));
}

void HIDMasterArmSettingsBox::set_axis_b_rotate(bool rotate)
{
    // An unchanged value returns early and spares a write of the devices file.
    if (!hid_ || hid_->masterarm_axis_b_rotate == rotate)
        return;
    hid_->masterarm_axis_b_rotate = rotate;
    save_devices();
    emit state_changed();
}
