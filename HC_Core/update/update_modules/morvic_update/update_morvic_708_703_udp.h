#pragma once
// The second manipulator line with on-arm kinematics over its UDP link: the station does not
// speak the bootloader protocol itself. It copies the HEX images to the arm's on-board computer
// (SFTP, into /home/morvic/firmware/) and commands the arm's base device with BOOTLOADER_BATCH
// packets; the arm flashes its boards itself and reports per-board progress in BOOT_BATCH_REPORT
// packets, which the runner polls.
//
// Only the code 255 counts a board as done: every other status (preparing, selected, writing, an
// unknown code) keeps the runner on that board, so no board is started while another is still
// being written. A lost report does not stop the arm, which is why the time-out tells the
// operator not to power-cycle.
//
// Nothing is uploaded to a computer whose host key the station does not know; nothing is sent to
// the arm before every image is on the computer at its full size.
#include "HC_Core/update/update_modules/update_base.h"

#include <array>
#include <optional>

class UpdateMorvic708703Udp : public UpdateBase {
    Q_OBJECT
public:
    enum class Operation { STOP = 0, WRITE_AND_GO = 1, VERIFY = 2, WRITE_AND_WAIT = 3, GO = 4, GO_AND_WAIT = 5 };
    enum class StatusFlags {
        INIT = 0,
        SELECT_NO_RESPONSE = 101,
        SELECT_NACK_RESPONSE = 102,
        SELECT_MULTIPLE_RESPONSE = 103,
        SELECT_RESPONSE_PENDING = 104,
        SELECT_SUCCESS = 105,
        ERASE_NO_RESPONSE = 131,
        ERASE_NACK_RESPONSE = 132,
        WRITE_NO_RESPONSE = 141,
        WRITE_NACK_RESPONSE = 142,
        WRITE_IN_PROGRESS = 145,
        GO_NO_RESPONSE = 161,
        GO_NACK_RESPONSE = 162,
        START_NO_RESPONSE = 170,
        FIRMWARE_NOT_FOUND = 180,
        SUCCESS = 255,
    };
    // A code's text as the operator sees it; nothing for a code the table does not hold.
    static std::optional<QString> status_text(int code);
    // True for the codes that end the update of a board with an error.
    static bool is_error(int code);

    // One BOOTLOADER_BATCH packet: board number digits, image version digits, first and last
    // device id, operation, progress/status.
    using BatchPacket = std::array<int, 10>;

    static inline const QString REMOTE_FOLDER = QStringLiteral("/home/morvic/firmware/");
    // Reading one report: its time-out, how many may be lost in a row, and the pause after a lost one.
    static inline double report_timeout_s = 0.06;
    static inline int report_attempts = 150;
    static inline double lost_report_pause_s = 0.05;

    // The version digits in an image file's name: the base name up to its first dot, lower-cased,
    // the text after its last "v", split at "_" into three whole numbers of 0 to 255. Nothing
    // when they cannot be formed.
    static std::optional<std::array<int, 3>> version_digits(const QString &path);

    UpdateMorvic708703Udp(HSProduct &product, UpdateSet update_set, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Base & Joints - UDP"); }
    // The batch packet of a board type ("HS2_708", "HS2_703", "HS2_711"); nothing when the set has none.
    std::optional<BatchPacket> batch_packet(const QString &type) const;

    // Takes one report for the boards waited for (`statuses`: field k for the k-th board): shows
    // it and moves the current board on. False once the last board is done. Throws a
    // BootloaderException for a board's error code.
    bool take_report(const QList<int> &boards, const QList<int> &statuses);
    // The board whose status the runner shows (the first not yet done).
    int current_board() const { return current_; }

protected:
    QCoro::Task<bool> run_update(HoldSwitch::Hold &hold) override;

private:
    enum class Outcome { Done, Failed, PermissionError };
    QCoro::Task<Outcome> upload_and_flash();
    QCoro::Task<Outcome> upload_images();
    // Removes and makes the remote folder again; false when that failed (said in the errors).
    QCoro::Task<bool> repair_folder();
    // Sends a board type's batch packet with this operation to the base device.
    void send_batch(const QString &type, Operation operation);
    // Sends the write, waits and follows the boards' reports; the failure's text, else nothing.
    QCoro::Task<std::optional<QString>> flash(const QString &type);
    // Polls reports until every board of the list is done; throws what ended the wait.
    QCoro::Task<> wait_for_boards(QList<int> boards);
    QCoro::Task<> countdown(QString text, int seconds);

    QString host_;
    int base_id_ = -1;
    std::map<QString, BatchPacket> packets_;
    int current_ = -1;
};
