/*
 * Updates an arm's boards by copying their images to its on-board computer and then commanding the
 * base device to flash them. The constructor checks the images and prepares one batch packet per
 * board type; a run uploads everything, writes the board types one after another, and only then
 * starts their software. While a type is written, reports are polled and fed to take_report(),
 * which moves the status, the percentage and the current board. The packets, the base device id
 * and the current board are shared state, so the base id must be set before a batch is sent. A
 * folder that refuses the upload is repaired once and the upload repeated.
 */
#include "HC_Core/update/update_modules/morvic_update/update_morvic_708_703_udp.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/update/bootloader/bootloader_exception.h"
#include "HC_Core/update/onboard/ssh_session.h"
#include "HC_Core/update/update_modules/morvic_update/onboard_steps.h"
#include "products/product_morvic.h"

#include <QFileInfo>

#include <cmath>

using namespace update_defines;

namespace {

const QString MISSING_FILES = QStringLiteral("Could not detect all update files. Please try another folder.");
const QString TIMED_OUT =
    QStringLiteral("Request timed out. Do not power cycle for 5 minutes. Update may continue on arm!");
const QString FOLDER = QStringLiteral("/home/morvic/firmware");

// The SFTP statuses of a remote folder the user cannot write into (no such file, permission
// denied, failure: a full disk too).
bool input_output_error(const onboard::SessionResult &r)
{
    // A match makes upload_images() answer PermissionError, which leads to a folder repair and a
    // second try; other upload failures end the run.
    return r.sftp_status >= 2 && r.sftp_status <= 4;
}

// Ties an update set key to the three digits that open its batch packet, so HS2_708_STR is sent as
// 7, 0, 8.
struct BoardType {
    QString type;
    std::array<int, 3> number;
};
// The order here decides only which image is checked, and refused, first. The order of writing and
// starting is fixed in upload_and_flash().
const BoardType BOARD_TYPES[] = {
    {HS2_703_STR, {7, 0, 3}},
    {HS2_708_STR, {7, 0, 8}},
    {HS2_711_STR, {7, 1, 1}},
};

} // namespace

std::optional<QString> UpdateMorvic708703Udp::status_text(int code)
{
    // Each code that is_error() accepts needs an entry here, because take_report() dereferences
    // the text of an error code without testing it.
    static const std::map<int, QString> texts{
        {0, QStringLiteral("Preparing update")},
        {101, QStringLiteral("Could not select. No response.")},
        {102, QStringLiteral("Could not select. Received NACK.")},
        {103, QStringLiteral("Could not select. Received multiple responses.")},
        {104, QStringLiteral("Select response pending.")},
        {105, QStringLiteral("Device selected successfully.")},
        {131, QStringLiteral("Could not erase software. No response.")},
        {132, QStringLiteral("Could not erase software. Received NACK")},
        {141, QStringLiteral("Could not write software. No response.")},
        {142, QStringLiteral("Could not write software. Received NACK.")},
        {145, QStringLiteral("Software write in progress")},
        {161, QStringLiteral("Could not start software. No response.")},
        {162, QStringLiteral("Could not start software. Received NACK.")},
        {170, QStringLiteral("Could not erase bootloader. No response.")},
        {180, QStringLiteral("Update could not be started. Firmware not found.")},
        {255, QStringLiteral("Successful")},
    };
    const auto it = texts.find(code);
    if (it == texts.end())
        return std::nullopt;
    return it->second;
}

bool UpdateMorvic708703Udp::is_error(int code)
{
    // Casting a number that has no enumerator is well defined for this enum and lands in the
    // default branch, so an unknown code counts as not finished rather than as an error.
    switch (StatusFlags(code)) {
    case StatusFlags::SELECT_NO_RESPONSE:
    case StatusFlags::SELECT_NACK_RESPONSE:
    case StatusFlags::SELECT_MULTIPLE_RESPONSE:
    case StatusFlags::ERASE_NO_RESPONSE:
    case StatusFlags::ERASE_NACK_RESPONSE:
    case StatusFlags::WRITE_NO_RESPONSE:
    case StatusFlags::WRITE_NACK_RESPONSE:
    case StatusFlags::GO_NO_RESPONSE:
    case StatusFlags::GO_NACK_RESPONSE:
    case StatusFlags::START_NO_RESPONSE:
    case StatusFlags::FIRMWARE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

// Works on the name alone: "HS2_708_V0_1_2.release.hex" becomes "hs2_708_v0_1_2", the text after
// the last "v" is "0_1_2", and the result is 0, 1, 2. Searching from the end matters for names
// such as "vu2_703_dev_v255_0_7", which hold earlier letters "v".
std::optional<std::array<int, 3>> UpdateMorvic708703Udp::version_digits(const QString &path)
{
    const QString stem = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0).toLower();
    const qsizetype v = stem.lastIndexOf(QLatin1Char('v'));
    if (v < 0)
        return std::nullopt;
    const QStringList parts = stem.mid(v + 1).split(QLatin1Char('_'));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<int, 3> digits{};
    for (int i = 0; i < 3; ++i) {
        // Whole numbers only: no sign, no blank, and what a packet field of a byte holds.
        if (parts[i].isEmpty() || parts[i].size() > 3 || !std::all_of(parts[i].begin(), parts[i].end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }))
            return std::nullopt;
        // At most three digits get this far, so the conversion cannot overflow; 256 passes the
        // length test and is turned down by the range test below.
        digits[size_t(i)] = parts[i].toInt();
        if (digits[size_t(i)] > 255)
            return std::nullopt;
    }
    return digits;
}

UpdateMorvic708703Udp::UpdateMorvic708703Udp(HSProduct &product, UpdateSet update_set, QObject *parent)
    : UpdateBase(product, std::move(update_set), parent)
{
    // The 708 and 703 images are both mandatory, while a 711 image may be missing. Each refusal
    // returns at once, so a refused runner has no complete packet set and run_update() stops at
    // its usable() test.
    if (!image(HS2_708_STR) || !image(HS2_703_STR)) {
        refuse(MISSING_FILES);
        return;
    }
    if (!dynamic_cast<ProductMorvicArmKinematicsEngine *>(&product)) {
        refuse(QStringLiteral("UDP connection not supported. Please use a serial connection."));
        return;
    }
    // A type without an entry, an image or device ids gets no packet, and the later steps take the
    // presence of a packet as the sign that the type takes part.
    for (const BoardType &board : BOARD_TYPES) {
        const auto entry = update_set_.find(board.type);
        const QList<int> board_ids = ids(board.type);
        if (entry == update_set_.end() || !image(board.type) || board_ids.isEmpty())
            continue;
        const QString file = QFileInfo(entry->second.first).fileName();
        if (const CheckedImage checked = checked_hex(image(board.type)); checked.error) {
            refuse(QStringLiteral("%1: %2").arg(file, *checked.error));
            return;
        }
        // No batch packet may carry digits the name does not give.
        const auto version = version_digits(entry->second.first);
        if (!version) {
            refuse(QStringLiteral("%1: the image version cannot be read from the file name (it must end in "
                                  "v<major>_<minor>_<patch>, each 0 to 255).")
                       .arg(file));
            return;
        }
        // For joints 1 to 7 with version 1.4.10 this gives 7, 0, 3, 1, 4, 10, 1, 7, 0, 0. The
        // boards are described by the first and last id of the list alone. STOP is just the
        // initial value; send_batch() overwrites that field before sending.
        packets_[board.type] = BatchPacket{board.number[0], board.number[1], board.number[2], (*version)[0],
                                           (*version)[1], (*version)[2], board_ids.front(), board_ids.back(),
                                           int(Operation::STOP), 0};
    }
    // The list follows the order of flashing, not that of the table above, because take_report()
    // uses a board's position in it to compute the overall percentage.
    QList<int> boards;
    for (const QString &type : {HS2_708_STR, HS2_703_STR, HS2_711_STR})
        if (packets_.count(type))
            boards << ids(type);
    set_update_device_id_list(boards);
    // An empty host is not refused here; upload_and_flash() reports it when the update is run.
    host_ = morvic_update::computer_host(product);
}

std::optional<UpdateMorvic708703Udp::BatchPacket> UpdateMorvic708703Udp::batch_packet(const QString &type) const
{
    const auto it = packets_.find(type);
    if (it == packets_.end())
        return std::nullopt;
    return it->second;
}

// Walks the report in board order and stops at the first board that shows a percentage or an
// error. Boards that are done are passed over, so a single report can move the current board on by
// several places: 255, 255, 0 for boards 1, 2, 3 makes board 3 current.
bool UpdateMorvic708703Udp::take_report(const QList<int> &boards, const QList<int> &statuses)
{
    if (boards.isEmpty())
        return false;
    // Covers the first report, when no board is current yet, and a current board left over from
    // another list.
    if (!boards.contains(current_))
        current_ = boards.front();
    const QList<int> all = update_device_id_list();
    // At least 1, so that an empty device list does not lead to a division by zero.
    const double n = double(std::max<qsizetype>(all.size(), 1));
    const int done = int(StatusFlags::SUCCESS);
    for (qsizetype k = 0; k < boards.size() && k < statuses.size(); ++k) {
        const int id = boards[k];
        const int s = statuses[k];
        // A board that is not in the device list has index -1 and is counted as the first one.
        const double p = double(std::max<qsizetype>(all.indexOf(id), 0));
        // Values from 1 to 100 are the percentage written so far, not status codes. Returning here
        // leaves the fields of the later boards unread.
        if (s >= 1 && s <= 100) {
            set_status_msg(QStringLiteral("Uploading Firmware to device %1: %2%").arg(hex_id(id)).arg(s));
            // Each board owns an equal share of the bar. The second of four boards at 42 gives
            // floor(25 * 1.42), which is 35.
            set_status_percentage(std::floor(100.0 / n * (p + s / 100.0)));
            emit on_child_status_percentage(id, s);
            return true;
        }
        if (is_error(s))
            throw BootloaderException(QStringLiteral("Device %1, %2").arg(hex_id(id), *status_text(s)));
        if (s == done) {
            emit on_child_status_percentage(id, 100);
            // Finished boards are reported again on each poll, so the maximum keeps the bar from
            // falling back to the end of an earlier board's share.
            set_status_percentage(std::max(status_percentage(), std::floor(100.0 / n * (p + 1))));
            // The last board of the list has no successor and stays current after it is done.
            if (id == current_ && k + 1 < boards.size())
                current_ = boards[k + 1];
            continue;
        }
        // Preparing, selecting, writing or a code the table does not know: the board is not done.
        if (id == current_) {
            const auto text = status_text(s);
            set_status_msg(text ? QStringLiteral("Device %1: %2").arg(hex_id(id), *text)
                                : QStringLiteral("Device %1: status %2").arg(hex_id(id)).arg(s));
        }
    }
    // Over only once every board said it is done: one still being written keeps the runner here.
    for (qsizetype k = 0; k < boards.size(); ++k)
        if (k >= statuses.size() || statuses[k] != done)
            return true;
    // Reached only when the report holds 255 for each board waited for; a report shorter than the
    // board list has already returned true above.
    return false;
}

// PermissionError comes only from the upload, before any batch packet is sent, so repeating the
// whole sequence after a repair does not interrupt a flash. A second one means that a new folder
// did not help, and the run gives up.
QCoro::Task<bool> UpdateMorvic708703Udp::run_update(HoldSwitch::Hold &)
{
    if (!usable())
        co_return false;
    set_status_persist_msg(QStringLiteral("Starting base and joints update"));
    Outcome outcome = co_await upload_and_flash();
    if (outcome == Outcome::PermissionError) {
        set_status_persist_msg(QStringLiteral("Resolving Permission Error..."));
        if (!co_await repair_folder())
            co_return false;
        outcome = co_await upload_and_flash();
        if (outcome == Outcome::PermissionError) {
            const QString text = QStringLiteral("Unable to resolve permission error, Check diskspace");
            set_status_persist_msg(text);
            add_error(text);
            co_return false;
        }
    }
    co_return outcome == Outcome::Done;
}

QCoro::Task<bool> UpdateMorvic708703Udp::repair_folder()
{
    // The repair needs a session of its own, since upload_images() has closed the one that hit the
    // error.
    auto opening = morvic_update::open_computer(this, host_);
    const morvic_update::OpenedComputer opened = co_await opening;
    if (!opened.session) {
        add_error(QStringLiteral("Unable to establish ssh connection to %1. %2").arg(host_, opened.error));
        co_return false;
    }
    onboard::OnboardComputerSession *session = opened.session.get();
    // A folder that is missing is only made; one that holds files cannot be removed, which the
    // exit status says.
    const QString folder = onboard::shell_quote(FOLDER);
    auto running = morvic_update::run_remote(
        *this, *session, QStringLiteral("{ [ ! -e %1 ] || rmdir %1; } && mkdir %1").arg(folder));
    const onboard::CommandResult repaired = co_await running;
    // The session is closed before the result is looked at, so success and failure both pass
    // through the close.
    auto closing = session->close();
    co_await closing;
    if (!repaired.succeeded()) {
        QString text = QStringLiteral("Unable to repair the firmware folder %1 (%2)").arg(FOLDER, repaired.failure());
        if (!repaired.lines.isEmpty())
            text += QStringLiteral(": ") + repaired.lines.join(QLatin1Char(' '));
        add_error(text);
        co_return false;
    }
    co_await pause(2.0);
    co_return true;
}

QCoro::Task<UpdateMorvic708703Udp::Outcome> UpdateMorvic708703Udp::upload_images()
{
    auto opening = morvic_update::open_computer(this, host_);
    const morvic_update::OpenedComputer opened = co_await opening;
    if (!opened.session) {
        add_error(QStringLiteral("Firmware upload error. ") + opened.error);
        co_return Outcome::Failed;
    }
    // Borrowed from the opened result, which lives in this coroutine until it returns and so
    // outlasts the uploads and the close.
    onboard::OnboardComputerSession *session = opened.session.get();
    Outcome outcome = Outcome::Done;
    // One session carries all the images, and the first failure ends the loop. Types without a
    // packet are skipped, which is how a set without a 711 image works.
    for (const QString &type : {HS2_703_STR, HS2_708_STR, HS2_711_STR}) {
        if (!packets_.count(type))
            continue;
        const QString local = update_set_.at(type).first;
        const QString file = QFileInfo(local).fileName();
        const QString remote = REMOTE_FOLDER + file;
        set_status_msg(QStringLiteral("Uploading %1 to Morvic.").arg(file));
        // The arm flashes what lies in the folder: an image cut short must never reach a board.
        auto uploading = morvic_update::upload_whole(*session, local, remote);
        const onboard::SessionResult sent = co_await uploading;
        if (!sent.ok()) {
            // Both branches record an error, but only this one lets run_update() try a repair, so
            // the first failure stays in the error list even when the second attempt succeeds.
            if (input_output_error(sent)) {
                add_error(QStringLiteral("%1 Unable to upload software. ").arg(sent.error));
                outcome = Outcome::PermissionError;
            } else {
                add_error(QStringLiteral("Firmware upload error. ") + sent.error);
                outcome = Outcome::Failed;
            }
            // Leaves the loop instead of the coroutine, so that the session is still closed below.
            break;
        }
    }
    auto closing = session->close();
    co_await closing;
    if (outcome == Outcome::Done)
        set_status_persist_msg(QStringLiteral("Successfully uploaded software to base computer"));
    co_return outcome;
}

// Runs in three stages: upload all images, write the 708, 703 and 711 boards, then start them in
// the reverse order 711, 703, 708. A failed write returns before any start command, so no board
// type is started after a type that could not be written.
QCoro::Task<UpdateMorvic708703Udp::Outcome> UpdateMorvic708703Udp::upload_and_flash()
{
    if (host_.isEmpty()) {
        add_error(QStringLiteral("Firmware upload error. The product has no UDP connection."));
        co_return Outcome::Failed;
    }
    const Outcome uploaded = co_await upload_images();
    if (uploaded != Outcome::Done)
        co_return uploaded;
    const auto base = product().get_base_device_id();
    if (!base) {
        add_error(QStringLiteral("The product has no base device to command."));
        co_return Outcome::Failed;
    }
    // send_batch() and the report polling address this device, so it has to be set before the
    // first flash().
    base_id_ = *base;
    add_warning(QStringLiteral("Starting update. Do not turn off your device."));

    set_status_verbose_msg(QStringLiteral("Starting HS2-708 firmware update."));
    if (const auto failed = co_await flash(HS2_708_STR)) {
        add_error(QStringLiteral("HS2-708 firmware update failed. ") + *failed);
        co_return Outcome::Failed;
    }
    set_status_verbose_msg(QStringLiteral("Starting VU2-703 firmware update"));
    if (const auto failed = co_await flash(HS2_703_STR)) {
        add_error(QStringLiteral("VU2-703 firmware update failed. ") + *failed);
        co_return Outcome::Failed;
    }
    if (packets_.count(HS2_711_STR)) {
        set_status_verbose_msg(QStringLiteral("Starting HS2-711 firmware update"));
        if (const auto failed = co_await flash(HS2_711_STR)) {
            add_error(QStringLiteral("HS2-711 firmware update failed. ") + *failed);
            co_return Outcome::Failed;
        }
        // Sent only after all three types have been written, since the 711 boards are the last to
        // be flashed and the first to be started.
        send_batch(HS2_711_STR, Operation::GO_AND_WAIT);
        co_await countdown(QStringLiteral("Starting Acc software in %1[sec]"), 10);
    }
    send_batch(HS2_703_STR, Operation::GO_AND_WAIT);
    // The countdown only waits; no report is polled after a start command, so the run does not
    // learn from the arm whether the software came up.
    co_await countdown(QStringLiteral("Starting joint software in %1[sec]"), 45);
    send_batch(HS2_708_STR, Operation::GO);
    co_await countdown(QStringLiteral("Starting base software in %1[sec]"), 5);
    set_status_percentage(100);
    set_status_persist_msg(QStringLiteral("%1 update complete.").arg(name()));
    co_return Outcome::Done;
}

// Changes the operation field of the stored packet, so batch_packet() afterwards shows the last
// operation sent. The type must have a packet, because at() throws for an unknown key. A failed
// send becomes an error text inside flash(), but from the start commands the exception passes
// through to the caller of run_update().
void UpdateMorvic708703Udp::send_batch(const QString &type, Operation operation)
{
    BatchPacket &packet = packets_.at(type);
    packet[8] = int(operation);
    PacketValue::IntList fields(packet.begin(), packet.end());
    if (connection().send(base_id_, int(PacketID::BOOTLOADER_BATCH), PacketValue::ints(std::move(fields)), false, false,
                          true)
        != 1)
        throw BootloaderException(QStringLiteral("The batch command could not be sent to device %1.").arg(hex_id(base_id_)));
}

// Turns a failed send, a board's error code and the report time-out into a text, so
// upload_and_flash() can put the name of the board type in front of it.
QCoro::Task<std::optional<QString>> UpdateMorvic708703Udp::flash(const QString &type)
{
    try {
        send_batch(type, Operation::WRITE_AND_WAIT);
        co_await pause(2.0);
        co_await wait_for_boards(ids(type));
    } catch (const BootloaderException &e) {
        co_return e.message();
    }
    co_return std::nullopt;
}

// The list is taken by value because flash() passes a temporary, and the coroutine needs it across
// its suspensions.
QCoro::Task<> UpdateMorvic708703Udp::wait_for_boards(QList<int> boards)
{
    if (boards.isEmpty())
        co_return;
    current_ = boards.front();
    bool in_progress = true;
    while (in_progress) {
        QList<int> statuses;
        // The count starts again for each report, so only losses in a row lead to the time-out.
        // With the default settings, 150 waits of 0.06 s and 149 pauses of 0.05 s come to about
        // 16.5 s.
        for (int lost = 0;;) {
            const RequestReply reply =
                co_await connection().request(base_id_, int(PacketID::BOOT_BATCH_REPORT), report_timeout_s, true);
            // A reply without data says nothing about the boards and is counted as lost.
            if (reply.status == RequestStatus::Reply && reply.data.size() > 0) {
                for (const double v : reply.data.to_doubles())
                    statuses << int(v);
                break;
            }
            if (++lost >= report_attempts)
                throw BootloaderTimeoutException(TIMED_OUT);
            co_await pause(lost_report_pause_s);
        }
        in_progress = take_report(boards, statuses);
        if (in_progress)
            co_await pause(0.4);
    }
}

QCoro::Task<> UpdateMorvic708703Udp::countdown(QString text, int seconds)
{
    for (int n = seconds; n >= 1; --n) {
        // arg() returns a new string and leaves the template as it was, so the placeholder is
        // there again for the next second.
        set_status_msg(text.arg(n));
        co_await pause(1.0);
    }
}
