#pragma once
// The base of the update runners: one product line's firmware update over one kind of link. It
// reports through observable status properties (progress, messages, warnings, errors) that the
// update panel shows, asks the operator to act through its intervention events, and holds the
// station's sending off while it owns the link.
#include "HC_Core/hold_switch.h"
#include "HC_Core/update/bootloader/bootloader.h"
#include "HC_Core/update/bootloader/firmware_writer.h"
#include "HC_Core/update/update_modules/update_defines.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class CommConnection;
class HSProduct;

class UpdateBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(double status_percentage READ status_percentage WRITE set_status_percentage NOTIFY status_percentage_changed)
    Q_PROPERTY(QString status_msg READ status_msg WRITE set_status_msg NOTIFY status_msg_changed)
    Q_PROPERTY(QString status_persist_msg READ status_persist_msg WRITE set_status_persist_msg NOTIFY status_persist_msg_changed)
    Q_PROPERTY(QString status_verbose_msg READ status_verbose_msg WRITE set_status_verbose_msg NOTIFY status_verbose_msg_changed)
    Q_PROPERTY(QStringList status_warnings READ status_warnings NOTIFY status_warnings_changed)
    Q_PROPERTY(QStringList status_errors READ status_errors NOTIFY status_errors_changed)
    Q_PROPERTY(QList<int> device_update_disabled_list READ device_update_disabled_list WRITE set_device_update_disabled_list NOTIFY device_update_disabled_list_changed)
    Q_PROPERTY(QList<int> update_device_id_list READ update_device_id_list NOTIFY update_device_id_list_changed)
    Q_PROPERTY(bool update_enabled READ update_enabled WRITE set_update_enabled NOTIFY update_enabled_changed)
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    // Every wait of the runners is this many times as long; tests shorten them.
    static inline double pause_scale = 1.0;

    // Reads the images of the set and makes the bootloader on the product's connection.
    UpdateBase(HSProduct &product, UpdateSet update_set, QObject *parent = nullptr);
    ~UpdateBase() override;

    // True when the runner finished (also when it skipped itself or ended with warnings), false
    // when it stopped early or left a board it should have written unwritten. Skipped when
    // disabled; otherwise sending is held off for the run and given back at every end, an
    // escaping error included (never undoing another owner's hold).
    QCoro::Task<bool> update();
    virtual QString name() const = 0;
    // False when the constructor found an image missing (its error says which).
    bool usable() const { return usable_; }

    double status_percentage() const { return status_percentage_; }
    void set_status_percentage(double value);
    QString status_msg() const { return status_msg_; }
    void set_status_msg(const QString &text);
    QString status_persist_msg() const { return status_persist_msg_; }
    void set_status_persist_msg(const QString &text);
    QString status_verbose_msg() const { return status_verbose_msg_; }
    void set_status_verbose_msg(const QString &text);
    QStringList status_warnings() const { return status_warnings_; }
    QStringList status_errors() const { return status_errors_; }
    QList<int> device_update_disabled_list() const { return device_update_disabled_list_; }
    void set_device_update_disabled_list(const QList<int> &ids);
    QList<int> update_device_id_list() const { return update_device_id_list_; }
    bool update_enabled() const { return update_enabled_; }
    void set_update_enabled(bool on);

    HSProduct &product() const { return product_; }
    Bootloader &bootloader() const { return *bootloader_; }
    FirmwareWriter &writer() const { return *writer_; }

    // "0x" and two upper-case hexadecimal digits.
    static QString hex_id(int id);

signals:
    void status_percentage_changed(double value);
    void status_msg_changed(const QString &text);
    void status_persist_msg_changed(const QString &text);
    void status_verbose_msg_changed(const QString &text);
    void status_warnings_changed(const QStringList &warnings);
    void status_errors_changed(const QStringList &errors);
    void device_update_disabled_list_changed(const QList<int> &ids);
    void update_device_id_list_changed(const QList<int> &ids);
    void update_enabled_changed(bool on);
    void on_child_status_percentage(int device_id, double percentage);
    void on_start_intervention_request(const QString &message);
    void on_stop_intervention_request();

protected:
    void add_warning(const QString &text);
    void add_error(const QString &text);
    void set_update_device_id_list(const QList<int> &ids);
    bool excluded(int id) const { return device_update_disabled_list_.contains(id); }

    CommConnection &connection() const;
    // The image of a board type, or null when the set has none.
    const HexImage *image(const QString &type) const;
    // The first device id of a board type in the set.
    std::optional<int> first_id(const QString &type) const;
    QList<int> ids(const QString &type) const;
    // Records the constructor's missing-image error and leaves the runner unusable.
    void refuse(const QString &error);

    // The runner's own sequence, while update() holds sending off; it may give `hold` back early.
    virtual QCoro::Task<bool> run_update(HoldSwitch::Hold &hold) = 0;

    QCoro::Task<> pause(double seconds);
    // Stops the product's link in the server and starts it again before the first bootloader
    // byte: what the server still held queued for the boards is dropped, not sent amid the
    // bootloader's commands. Waits (a while) for the link to come back.
    QCoro::Task<> take_link();
    // Asks for a power cycle and tries to reach the bootloader; after ten tries sends every board
    // back to its bootloader. first_line: the parity switches around the auto-start.
    QCoro::Task<bool> power_cycle_prompt(bool first_line);
    // Reconfigures the product's serial link with this parity, with pauses around it.
    QCoro::Task<> switch_parity(const QString &parity, double timeout);
    // Writes an image with the writer, following its progress over the next 100 / boards of the
    // overall percentage. device_id: the board written, for the texts (nothing for the first
    // line's base board). The writer's error text when it failed.
    QCoro::Task<std::optional<QString>> write_image(const HexImage &lines, double retry_timeout,
                                                    std::optional<int> device_id, int boards);
    // Starts a board at an address: up to three tries, half a second apart. A failure is only a
    // warning (`warning` followed by the error text); true when it started.
    QCoro::Task<bool> start_board(std::uint32_t address, const QString &warning);

    // The steps the boards behind a relaying board share.
    // Opens the relay to the boards behind the one on the link: up to three tries.
    QCoro::Task<bool> open_passthrough();
    enum class JointResult { Written, Failed, Stop };
    // Selects, erases and writes one board behind the relay. Failed: selection or erase failed
    // (said in the errors; the caller goes on). Stop: the write failed, the board is left
    // without firmware. settle: the waits around the selection. why: the failure's own text.
    QCoro::Task<JointResult> update_joint(int id, const HexImage &lines, HexRange range, double retry_timeout,
                                          int boards, bool settle, QString *why = nullptr);
    // Erases and writes the board on the link, showing the two step texts the line words its
    // steps with; false when it failed, said in the errors (a failed write with `write_failed`,
    // "Firmware upload failed for" unless given).
    QCoro::Task<bool> update_link_board(int id, const HexImage &lines, HexRange range, double retry_timeout,
                                        int boards, const QString &erasing, const QString &updating,
                                        QString write_failed = {});
    // Every joint in order: excluded ones skipped, failed ones added to `failed`; false when a
    // write failed and the run must stop.
    QCoro::Task<bool> update_joints(const QList<int> &joints, const HexImage &lines, HexRange range,
                                    double retry_timeout, int boards, bool settle, QList<int> &failed);
    // The boards of update_device_id_list() the operator did not exclude.
    int boards_to_update() const;
    // Selects and starts one board behind the relay: up to three tries, a warning when it fails.
    QCoro::Task<bool> start_joint(int id, std::uint32_t address, bool settle);
    // The end of a run: success only when no board was left unwritten.
    bool finish(const QList<int> &failed);
    static QString id_list(const QList<int> &ids);

    HSProduct &product_;
    UpdateSet update_set_;
    std::map<QString, HexImage> images_;
    std::unique_ptr<Bootloader> bootloader_;
    std::unique_ptr<FirmwareWriter> writer_;

private:
    bool usable_ = true;
    double status_percentage_ = 0;
    QString status_msg_;
    QString status_persist_msg_;
    QString status_verbose_msg_;
    QStringList status_warnings_;
    QStringList status_errors_;
    QList<int> device_update_disabled_list_;
    QList<int> update_device_id_list_;
    bool update_enabled_ = true;
};

// The address range of an image, or the runner's error text: "invalid Hex file." and why.
struct CheckedImage {
    HexRange range;
    std::optional<QString> error;
};
CheckedImage checked_hex(const HexImage *lines, const QString &invalid_text = QStringLiteral("invalid Hex file."));
