/*
 * Updates either a full arm or a single rotate unit over serial, chosen once in the constructor
 * from the product's class. For a full arm the base is written directly, the relay is opened, and
 * the joints and then the optional accessory board are written through it. Starting is a separate
 * last phase: the joints, then the base once the relay has ended. Failed joints and a failed
 * accessory board are collected in a list and reported at the end, so they do not keep the other
 * boards from being started. A single rotate unit goes through one erase and write, with no relay
 * and no start.
 */
#include "HC_Core/update/update_modules/update_morvic_708_703_serial.h"

#include "products/product_morvic.h"

using namespace update_defines;

namespace {

// The boards behind the relay are written slowly: a line may take a while to be acknowledged.
constexpr double RETRY_TIMEOUT = 15.0;

} // namespace

UpdateMorvic708703Serial::UpdateMorvic708703Serial(HSProduct &product, UpdateSet update_set, QObject *parent)
    : UpdateBase(product, std::move(update_set), parent),
      single_rotate_(dynamic_cast<ProductMorvicSingleRotate *>(&product) != nullptr)
{
    // A single rotate unit needs only the joint image, and only the first id of that type is
    // taken. The early return below skips the demand for a base image.
    if (single_rotate_) {
        add_warning(QStringLiteral("This product only supports a direct HS2-485 connection"));
        if (!image(HS2_703_STR))
            refuse(QStringLiteral("Could not detect all update files. Please try another folder."));
        if (const auto id = first_id(HS2_703_STR))
            set_update_device_id_list({*id});
        return;
    }
    if (!image(HS2_708_STR) || !image(HS2_703_STR))
        refuse(QStringLiteral("Could not detect all update files. Please try another folder."));
    QList<int> boards;
    if (const auto base = first_id(HS2_708_STR))
        boards << *base;
    boards << ids(HS2_703_STR);
    // The accessory board is optional: without an id or an image it is left out and the set is not
    // refused. update_full repeats the same test before writing it.
    if (const auto accessory = first_id(HS2_711_STR); accessory && image(HS2_711_STR))
        boards << *accessory;
    set_update_device_id_list(boards);
}

QCoro::Task<bool> UpdateMorvic708703Serial::run_update(HoldSwitch::Hold &)
{
    if (single_rotate_)
        co_return co_await update_single_rotate();
    co_return co_await update_full();
}

QCoro::Task<bool> UpdateMorvic708703Serial::update_single_rotate()
{
    set_status_msg(QStringLiteral("Checking hex file"));
    const HexImage *lines = image(HS2_703_STR);
    const CheckedImage checked = checked_hex(lines);
    if (checked.error) {
        add_error(*checked.error);
        co_return false;
    }
    if (!co_await power_cycle_prompt(false))
        co_return false;
    add_warning(QStringLiteral("Starting update. Do not turn off your device."));
    QList<int> failed;
    const auto id = first_id(HS2_703_STR);
    // With no id, or with the unit excluded, nothing is written and finish gets an empty list.
    if (id && !excluded(*id)) {
        // Nothing follows the one board, so an erase or a write that failed ends the run alike.
        if (!co_await update_link_board(*id, *lines, checked.range, RETRY_TIMEOUT, boards_to_update(),
                                        QStringLiteral("Erasing VU2-703 Firmware"),
                                        QStringLiteral("Updating VU2-703 Firmware"), QStringLiteral("Update failed for")))
            failed << *id;
    }
    co_return finish(failed);
}

QCoro::Task<bool> UpdateMorvic708703Serial::update_full()
{
    set_status_msg(QStringLiteral("Checking hex files"));
    const HexImage *joint_lines = image(HS2_703_STR);
    const HexImage *base_lines = image(HS2_708_STR);
    const CheckedImage joint = checked_hex(joint_lines);
    const CheckedImage base = checked_hex(base_lines);
    for (const CheckedImage *c : {&joint, &base}) {
        if (c->error) {
            add_error(*c->error);
            co_return false;
        }
    }
    if (!co_await power_cycle_prompt(false))
        co_return false;
    co_await pause(5.0);
    add_warning(QStringLiteral("Starting update. Do not turn off your device."));

    const int boards = boards_to_update();
    // Without an id in the set this falls back to 13, the one update_device_id_set lists for the
    // base type.
    const int base_id = first_id(HS2_708_STR).value_or(13);
    if (!excluded(base_id) &&
        !co_await update_link_board(base_id, *base_lines, base.range, RETRY_TIMEOUT, boards,
                                    QStringLiteral("Erasing base Firmware"), QStringLiteral("Updating base Firmware")))
        co_return false;

    // The base has to be written before this, while it is still the board that answers on the
    // link. From here on the boards behind it are addressed.
    if (!co_await open_passthrough())
        co_return false;
    const QList<int> joints = ids(HS2_703_STR);
    QList<int> failed;
    if (!co_await update_joints(joints, *joint_lines, joint.range, RETRY_TIMEOUT, boards, true, failed))
        co_return false;

    // The result is not tested here: the call puts a failed board into the list itself, and the
    // joints and the base still have to be started.
    if (const auto accessory = first_id(HS2_711_STR); accessory && image(HS2_711_STR) && !excluded(*accessory))
        co_await update_accessory(*accessory, boards, failed);

    set_status_persist_msg(QStringLiteral("Starting software..."));
    // The loop runs over the whole joint list, not just the boards written, so a joint that missed
    // its selection for the update still gets its start.
    for (const int id : joints)
        co_await start_joint(id, joint.range.start, true);

    set_status_verbose_msg(QStringLiteral("Stopping pass-though to joints"));
    try {
        // The relay has to end before the base is started, because the base sits on the link
        // itself and not behind the relay. If it cannot be ended, the run stops here and the base
        // gets no start.
        co_await bootloader_->stop_passthrough();
    } catch (const BootloaderException &e) {
        add_error(QStringLiteral("Failed to stop pass-though. ") + e.message());
        co_return false;
    }
    set_status_verbose_msg(QStringLiteral("Starting software for device ") + hex_id(base_id));
    co_await start_board(base.range.start, QStringLiteral("Failed to start device %1.").arg(hex_id(base_id)));
    co_return finish(failed);
}

QCoro::Task<> UpdateMorvic708703Serial::update_accessory(int id, int boards, QList<int> &failed)
{
    const QString hid = hex_id(id);
    const HexImage *lines = image(HS2_711_STR);
    // This image is checked only now, not up front with the joint and base images, so an invalid
    // one costs the accessory board alone and not the whole run.
    const CheckedImage checked = checked_hex(lines);
    QString why;
    if (checked.error) {
        add_error(*checked.error);
        why = *checked.error;
    } else if (co_await update_joint(id, *lines, checked.range, RETRY_TIMEOUT, boards, true, &why) ==
               JointResult::Written) {
        set_status_persist_msg(QStringLiteral("Starting software for accessory port..."));
        co_await start_joint(id, checked.range.start, true);
        co_return;
    }
    // Only failures get here, since a written board has returned above. The reason comes from the
    // image check or from update_joint, and either way the id goes into the list.
    add_error(QStringLiteral("Failed to upload firmware for %1. ").arg(hid) + why);
    failed << id;
}
