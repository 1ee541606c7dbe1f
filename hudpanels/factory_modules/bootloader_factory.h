#pragma once
// The factory bootloader console: one button per bootloader command on the chosen connection,
// Intel HEX load, check, erase, write (UDP or serial), verify and GO, device-id writing, the
// protection commands and the OTP area's single-field actions.
//
// One action at a time (the busy flag), except GET VERSION, which may run during another action
// but never inside another command's exchange: every command takes its wire's exchange lock, and
// a firmware write holds that lock while its writer process owns the port. Dangerous actions
// (protection changes, ERASE, WRITE FIRMWARE, WRITE Device ID, OTP writes and locks) ask for
// factory mode when they run. A write, an erase or a verify marks the station's bootloader as
// running for its run, so closing the station asks first.
#include "HC_Core/commconnection.h"
#include "HC_Core/update/bootloader/bootloader.h"
#include "hudpanels/factory_modules/bootloader_busy.h"
#include "hudpanels/factory_modules/bootloader_otp.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_panel_kinds.h"
#include "zvstyle_v3/zvapplication.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CommConnection;

class HUDBootloaderFactoryGUIPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QString console_text READ console_text NOTIFY console_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString connect_text READ connect_text NOTIFY connect_text_changed)
    Q_PROPERTY(int device_id READ device_id NOTIFY settings_changed)
    Q_PROPERTY(QString baudrate READ baudrate_text NOTIFY settings_changed)
    Q_PROPERTY(QString parity READ parity NOTIFY settings_changed)
    Q_PROPERTY(QString file_text READ file_text NOTIFY image_changed)
    Q_PROPERTY(QStringList go_sectors READ go_sectors NOTIFY image_changed)
    Q_PROPERTY(QString go_choice READ go_choice WRITE set_go_choice NOTIFY image_changed)
    Q_PROPERTY(QStringList otp_values READ otp_values CONSTANT)
    Q_PROPERTY(QString otp_choice READ otp_choice WRITE set_otp_choice NOTIFY otp_changed)
    Q_PROPERTY(QString unlocked_block_text READ unlocked_block_text NOTIFY otp_changed)
    Q_PROPERTY(QString model_name_text READ model_name_text NOTIFY otp_changed)
    Q_PROPERTY(QString elec_rev_text READ elec_rev_text NOTIFY otp_changed)
    Q_PROPERTY(QString timestamp_text READ timestamp_text NOTIFY otp_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/HUDBootloaderFactoryGUIPanel.qml";
    static constexpr char HOLDER[] = "bootloader console";
    static constexpr char CONSOLE_HEAD[] = "Bootloader console";
    static constexpr char NOT_LOADED[] = "Skipping step. Firmware was not loaded on start";
    // Waits tests shorten: the progress line's period, the connect button's refresh, the retry
    // time-out of a firmware write, the port's time-out while the BOOTLOADER packet goes out.
    static inline std::chrono::milliseconds progress_period{200};
    static inline std::chrono::milliseconds connect_period{200};
    static inline double write_retry_timeout = 10.0;
    static inline BootloaderClock *clock = nullptr; // the steady clock when null

    enum class Command {
        Bootloader,
        Start,
        Select,
        Passthrough,
        StopPassthrough,
        GetVersion,
        ReadoutUnprotect,
        WriteUnprotect,
        Erase,
        WriteFirmware,
        Verify,
        Go,
        WriteProtect,
        ReadoutProtect,
        WriteDeviceId,
        ReadSerial,
    };
    Q_ENUM(Command)
    enum class OtpAction { FirstUnlocked, ModelName, WriteName, WriteRevision, Revision, WriteTime, Time, Lock };
    Q_ENUM(OtpAction)

    explicit HUDBootloaderFactoryGUIPanel(QObject *parent = nullptr);
    ~HUDBootloaderFactoryGUIPanel() override;

    QString console_text() const;
    QStringList console_lines() const { return lines_; }
    bool busy() const { return busy_.busy(); }
    QStringList connection_names() const;
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    Bootloader *bootloader() const { return bootloader_.get(); }
    QString connect_text() const { return connect_text_; }
    int device_id() const { return device_id_; }
    QString baudrate_text() const { return QString::number(baudrate_); }
    QString parity() const { return parity_; }
    QString file_text() const { return file_text_; }
    QStringList go_sectors() const { return go_sectors_; }
    QString go_choice() const { return go_choice_; }
    void set_go_choice(const QString &choice);
    QStringList otp_values() const;
    QString otp_choice() const { return otp_choice_; }
    void set_otp_choice(const QString &choice);
    QString unlocked_block_text() const { return unlocked_block_text_; }
    QString model_name_text() const { return model_name_text_; }
    QString elec_rev_text() const { return elec_rev_text_; }
    QString timestamp_text() const { return timestamp_text_; }
    const HexImage &image() const { return image_; }

    // --- Actions bound by the layout ---
    Q_INVOKABLE void command(HUDBootloaderFactoryGUIPanel::Command c);
    Q_INVOKABLE void otp(HUDBootloaderFactoryGUIPanel::OtpAction a);
    Q_INVOKABLE void load_file();
    Q_INVOKABLE void check_hex() { run(check_hex_task()); }
    Q_INVOKABLE void clear();
    Q_INVOKABLE void set_device_id_str(const QString &text);
    Q_INVOKABLE void set_device_id_hex(const QString &text);
    Q_INVOKABLE void set_parity(const QString &parity);
    Q_INVOKABLE void set_baudrate(const QString &text);
    Q_INVOKABLE void choose_connection(const QString &name);
    Q_INVOKABLE void connect_button();
    Q_INVOKABLE void set_board_name(const QString &name) { board_name_ = name; }
    Q_INVOKABLE void set_elec_rev(int major, int sub_major, int minor) { elec_rev_ = {major, sub_major, minor}; }

    QCoro::Task<> command_task(Command c);
    QCoro::Task<> otp_task(OtpAction a);
    QCoro::Task<bool> check_hex_task();
    // Reads the file as the dialog's choice would, then checks it.
    QCoro::Task<bool> load_path(QString path);
    // Applies the connection settings (shown, chosen, parity or baud changed).
    QCoro::Task<> apply_connection();

signals:
    void console_changed();
    void busy_changed();
    void connection_changed();
    void connect_text_changed();
    void settings_changed();
    void image_changed();
    void otp_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void write(const QString &line, factory_kit::LineKind kind = factory_kit::LineKind::Plain);
    void replace_last(const QString &line);
    void run(QCoro::Task<> task);
    void run(QCoro::Task<bool> task);
    // The busy flag, or nothing (and the busy text) while another action runs.
    std::optional<bootloader_panels::BusyFlag::Guard> take_busy();
    void bind(CommConnection *connection);
    void rebuild_go_sectors();
    void refresh_connect_text();
    std::optional<int> otp_block() const;
    bool factory_mode_allows(const QString &what);
    QCoro::Task<QString> run_command(Command c);
    QCoro::Task<> send_bootloader_packet();

    QStringList lines_;
    bootloader_panels::BusyFlag busy_{[this] { emit busy_changed(); }};
    QPointer<CommConnection> connection_;
    std::unique_ptr<Bootloader> bootloader_;
    std::unique_ptr<LiveOtpMemory> otp_memory_;
    std::unique_ptr<Bootloader_OTP> otp_;
    int device_id_ = 1;
    int baudrate_ = 115200;
    QString parity_ = QStringLiteral("EVEN");
    HexImage image_;
    std::uint32_t image_start_ = 0;
    std::uint32_t image_size_ = 0;
    QString file_text_ = QStringLiteral("SELECT FILE");
    QStringList go_sectors_;
    QString go_choice_;
    QString otp_choice_;
    QString unlocked_block_text_ = QStringLiteral("GET UNLOCKED OPT BLOCK");
    QString model_name_text_ = QStringLiteral("GET MODEL NAME");
    QString elec_rev_text_ = QStringLiteral("GET ELECTRICAL REVISION");
    QString timestamp_text_ = QStringLiteral("GET OTP TIMESTAMP");
    QString board_name_ = QStringLiteral("RU2708");
    std::array<int, 3> elec_rev_{0, 1, 0};
    QString connect_text_ = QStringLiteral("Connect?");
    QTimer connect_timer_;
    factory_kit::LinkHold link_hold_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
