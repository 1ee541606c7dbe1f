/*
 * Writes the master arm's firmware in a fixed order: the base on the link, then the joints and
 * last the handle through the base's relay. The constructor settles what is to be written: it
 * refuses a set without all three images and narrows the joints to the active ones. The run checks
 * the three images before it asks for the cable, so a bad file ends it before a board is erased. A
 * base or handle that fails ends the run with an error, while failed joints are gathered in a list
 * for the closing report.
 */
#include "HC_Core/update/update_modules/update_master_arm_705_serial.h"

#include "HC_Core/commconnection.h"
#include "products/hs_product.h"

#include <algorithm>

using namespace update_defines;

namespace {

constexpr double RETRY_TIMEOUT = 2.0;
constexpr int START_ATTEMPTS = 30;

} // namespace

UpdateMasterArm705Serial::UpdateMasterArm705Serial(HSProduct &product, UpdateSet update_set, QObject *parent)
    : UpdateBase(product, std::move(update_set), parent)
{
    if (!image(HC_705_BASE_STR) || !image(HC_703_STR) || !image(HC_705_END_STR))
        refuse(QStringLiteral("Could not detect all update files. Please try another folder."));
    joints_ = ids(HC_703_STR);
    const std::vector<int> active = product.get_active_device_ids();
    // An arm that reports no active ids keeps every joint of the set. Otherwise unreported ids are
    // dropped: with 194 and 195 active, 199 down to 194 shrinks to 195, 194, and the sort below
    // makes it 194, 195.
    if (!active.empty())
        joints_.removeIf([&](int id) { return std::find(active.begin(), active.end(), id) == active.end(); });
    std::sort(joints_.begin(), joints_.end());
    QList<int> boards;
    if (const auto base = first_id(HC_705_BASE_STR))
        boards << *base;
    boards << joints_;
    if (const auto handle = first_id(HC_705_END_STR))
        boards << *handle;
    set_update_device_id_list(boards);
}

QCoro::Task<bool> UpdateMasterArm705Serial::replug_prompt()
{
    set_status_verbose_msg(QStringLiteral("Initialising update"));
    emit on_start_intervention_request(
        QStringLiteral("[b]Please \"unplug\" and \"re-plug\" the Master Arm USB cable."));
    set_status_persist_msg(QStringLiteral("[/b]"));
    bool started = false;
    // Attempts without a connected link count too, so a cable left unplugged uses up all thirty on
    // the pauses alone.
    for (int attempt = 1; attempt <= START_ATTEMPTS && !started; ++attempt) {
        // An unplugged cable has no port to speak on: only a connected link is tried.
        if (connection().connected()) {
            try {
                co_await bootloader_->start(Bootloader::Seconds(0.8));
                emit on_stop_intervention_request();
                started = true;
            } catch (const BootloaderException &) {
                // The arm is not back in its bootloader yet.
            }
        }
        // Reached after a successful start as well: a base that answers on the third try still
        // shows (3/30) and is given one more pause before its erase.
        set_status_msg(QStringLiteral("Update start attempt: (%1/%2)").arg(attempt).arg(START_ATTEMPTS));
        co_await pause(0.8);
    }
    if (!started)
        add_error(QStringLiteral("Update failed to start. Please try again."));
    co_return started;
}

QCoro::Task<bool> UpdateMasterArm705Serial::run_update(HoldSwitch::Hold &)
{
    set_status_msg(QStringLiteral("Checking hex files"));
    const HexImage *base_lines = image(HC_705_BASE_STR);
    const HexImage *joint_lines = image(HC_703_STR);
    const HexImage *handle_lines = image(HC_705_END_STR);
    const QString invalid = QStringLiteral("invalid Hex file(s).");
    const CheckedImage base = checked_hex(base_lines, invalid);
    const CheckedImage joint = checked_hex(joint_lines, invalid);
    const CheckedImage handle = checked_hex(handle_lines, invalid);
    for (const CheckedImage *c : {&base, &joint, &handle}) {
        if (c->error) {
            add_error(*c->error);
            co_return false;
        }
    }
    if (!co_await replug_prompt())
        co_return false;
    add_warning(QStringLiteral("Starting update. Do not turn off your device."));

    const int boards = boards_to_update();
    // Without an id in the set this falls back to 206, the one update_device_id_set lists for the
    // base.
    const int base_id = first_id(HC_705_BASE_STR).value_or(206);
    if (!excluded(base_id) &&
        !co_await update_link_board(base_id, *base_lines, base.range, RETRY_TIMEOUT, boards,
                                    QStringLiteral("Erasing base firmware"), QStringLiteral("Updating base firmware")))
        co_return false;
    // Joints and handle can be reached only through the base, so the relay is opened even when the
    // base itself is excluded, and it must come after the direct write to the base.
    if (!co_await open_passthrough())
        co_return false;
    QList<int> failed;
    if (!co_await update_joints(joints_, *joint_lines, joint.range, RETRY_TIMEOUT, boards, false, failed))
        co_return false;
    const int handle_id = first_id(HC_705_END_STR).value_or(192);
    if (!excluded(handle_id) && !co_await update_handle(handle_id, *handle_lines, handle.range, boards))
        co_return false;
    co_return finish(failed);
}

QCoro::Task<bool> UpdateMasterArm705Serial::update_handle(int id, const HexImage &lines, HexRange range, int boards)
{
    const QString hid = hex_id(id);
    set_status_verbose_msg(QStringLiteral("Selecting device ") + hid);
    try {
        // update_link_board takes the board that answers on the link. Selecting the handle first,
        // with the relay already open, lets the same routine write it.
        co_await bootloader_->select(id);
    } catch (const BootloaderException &e) {
        add_error(QStringLiteral("Failed to select device %1. ").arg(hid) + e.message());
        co_return false;
    }
    co_return co_await update_link_board(id, lines, range, RETRY_TIMEOUT, boards, QStringLiteral("Erasing handle firmware"),
                                         QStringLiteral("Updating handle firmware"));
}
