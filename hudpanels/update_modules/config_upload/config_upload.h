#pragma once
// The configuration upload: writes a folder of configuration files (one per board, named by the
// product line's file-name table) into the boards of one product, reads every value back, and has
// each board save them to flash with its save counter.
//
// While an upload runs the product is held still (its controls held off, its master arm or the
// master arm paired with it held stopped) and the station's sending is held, so no heartbeat or
// control packet competes with the configuration traffic; the upload itself sends with the
// override. Every hold is the upload's own and is given back at every end, a cancel included.
// Another owner taking the sending switch meanwhile (the emergency stop) ends the upload at once:
// nothing it sends may take a board out of the stop's mode.
//
// Every problem is a red line of the status and an entry of the error list, and the upload goes
// on with the next record or board. A cancelled or broken-off upload puts every board it set to
// FACTORY back into STANDBY.
#include "HC_Core/async_tools.h"
#include "HC_Core/hold_switch.h"
#include "HC_Core/packetid.h"
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"
#include "hudpanels/update_modules/dialog_view.h"
#include "products/product_hold.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CommConnection;
class Device;
class HSProduct;
class QQuickItem;

namespace config_upload {

// Whether a value read back agrees with the value written: both zero, or both non-zero with a
// ratio strictly between 0.999 and 1.001 (a board may keep its own rounding of a real value).
bool values_agree(double written, double read);
// The same for a whole packet: an answer came and every written field agrees with the field read
// back; a field the board did not send back agrees only when the packet has a default for it.
bool read_back_agrees(const PacketPrototype &row, const std::vector<double> &written,
                      const std::optional<PacketValue> &read);

} // namespace config_upload

// Every wait and count of the upload; tests shorten them.
struct ConfigUploadTiming {
    // After every send.
    std::chrono::milliseconds pause{1};
    // Reading a packet: this many requests, each with this time-out; the first answer counts.
    double read_timeout = 0.05;
    int read_attempts = 50;
    int record_tries = 10;
    int factory_tries = 10;
    int standby_tries = 5;
    // The counted save: rounds, the counter request's time-out, the board's time to save.
    int save_tries = 20;
    double counter_timeout = 0.2;
    std::chrono::duration<double> save_settle{0.2};
};

class ConfigUpload : public QObject, public update_dialogs::Dialog {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY status_changed)
    Q_PROPERTY(QString folder_path READ folder_path NOTIFY folder_path_changed)
    Q_PROPERTY(bool upload_active READ upload_active NOTIFY upload_active_changed)
    Q_PROPERTY(bool start_enabled READ start_enabled NOTIFY folder_path_changed)
    Q_PROPERTY(QString start_text READ start_text NOTIFY upload_active_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/config_upload/ConfigUpload.qml";
    // Named in the holds the upload takes.
    static constexpr char HOLDER[] = "configuration upload";

    using Timing = ConfigUploadTiming;
    static inline Timing timing;

    // Where the layout file is read from; empty: the program's folder (tests point at the build).
    static inline QString layout_folder;

    explicit ConfigUpload(HSProduct *product, QObject *parent = nullptr);
    ~ConfigUpload() override;

    // --- update_dialogs::Dialog ---
    // A new product waits while an upload runs and is taken when it ends.
    void set_product(HSProduct *product) override;
    // Draws the dialog over the station's main frame (nothing without one).
    void open() override;

    // --- The layout's actions ---
    // The folder dialog "Select Folder"; an accepted folder is kept (set_folder).
    Q_INVOKABLE void get_folder_path();
    // Starts the upload, or cancels the one running.
    Q_INVOKABLE void upload_config_files();
    // Takes the dialog off the screen; an upload goes on and is seen again at the next open.
    Q_INVOKABLE void close_panel();

    // The folder to upload from, as the folder dialog gives it.
    void set_folder(const QString &folder);

    HSProduct *product() const { return product_; }
    QString product_name() const;
    QString status() const { return status_; }
    QString folder_path() const { return folder_path_; }
    bool upload_active() const { return upload_active_; }
    bool start_enabled() const { return !folder_path_.isEmpty(); }
    QString start_text() const;
    // True from the start of an upload until it has given everything back.
    bool running() const { return running_; }
    const QStringList &errors() const { return errors_; }
    const QStringList &warnings() const { return warnings_; }
    // Of the last upload: the boards that answered, those whose records did not all go in, those
    // that did not save.
    const std::vector<int> &devices_found() const { return devices_found_; }
    const std::vector<int> &failed_records() const { return failed_records_; }
    const std::vector<int> &failed_saves() const { return failed_saves_; }
    // The dialog's view while it exists.
    QQuickItem *view() const { return view_.item(); }

signals:
    void status_changed();
    void folder_path_changed();
    void upload_active_changed();
    void product_changed();
    // An upload ended (done, cancelled or broken off) and gave its holds back.
    void upload_finished();

private:
    struct Board;
    QCoro::Task<> run_upload(hc::CancellationToken token);
    QCoro::Task<bool> upload_steps(hc::CancellationToken token);
    QCoro::Task<bool> upload_board(int id, const QString &file, hc::CancellationToken token);
    QCoro::Task<bool> save_steps(hc::CancellationToken token);
    QCoro::Task<bool> set_mode_checked(int id, int mode, int tries, hc::CancellationToken token);

    // Sends with the override, only while no other owner holds sending; otherwise the upload
    // stops (false).
    bool send(int id, int packet, const PacketValue &data, hc::CancellationToken token);
    // MODE to the board (and to the base device on second-line products); remembers who was put
    // into FACTORY.
    bool send_mode(int id, int mode, hc::CancellationToken token);
    QCoro::Task<bool> pause(hc::CancellationToken token);
    QCoro::Task<std::optional<PacketValue>> read(int id, int packet, hc::CancellationToken token);
    Device *device_for(int id);
    bool stopped_by_another_owner(hc::CancellationToken token);

    void set_upload_active(bool on);
    void set_status(const QString &text);
    void add_persistent(const QString &line);
    void add_error(const QString &text);
    void add_warning(const QString &text);
    void finish();

    QPointer<HSProduct> product_;
    std::optional<QPointer<HSProduct>> pending_product_;
    DialogView view_;

    QString folder_path_;
    QString status_;
    QString persistent_;
    QStringList errors_;
    QStringList warnings_;
    std::vector<int> devices_found_;
    std::vector<int> failed_records_;
    std::vector<int> failed_saves_;
    bool second_line_ = false;
    std::optional<int> base_id_;

    bool upload_active_ = false;
    bool running_ = false;
    hc::CancellationToken cancel_;
    QPointer<CommConnection> connection_;
    // Boards (and the base device) this upload put into FACTORY and has not yet seen in STANDBY.
    std::set<int> in_factory_;
    ProductHold product_hold_;
    HoldSwitch::Hold sending_hold_;
    Packets packets_;
    std::map<int, std::unique_ptr<Device>> own_devices_;
    bool folder_dialog_open_ = false;
};
