#pragma once
// The board identity panel: OtpSetupPanel (the factory tab's docked panel, which owns the link
// while shown) and its body OtpSetup, which writes a board's identity record into a free OTP block
// and locks the block in one confirmed step (OTPWritePopup), reads it back, and takes the board's
// MAC address from the MAC register.
//
// Nothing is programmed unless every check passed right before it: factory mode, the block read
// free by the last block check, the block's bytes still empty on the board, and (for boards that
// carry a MAC) the register read again from disk with the pair still free and the file writable.
// The record is read back before the block is locked, and the lock byte after; "Write and lock
// to OTP successful." comes only once both read back right.
#include "HC_Core/commconnection.h"
#include "HC_Core/update/bootloader/async_bootloader_commands.h"
#include "hudpanels/factory_modules/bootloader_busy.h"
#include "hudpanels/factory_modules/bootloader_otp.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_panel_kinds.h"
#include "hudpanels/factory_modules/mac_address_registry.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class CommConnection;
class OtpSetup;

// The confirmation before a record is written and its block locked for good.
class OTPWritePopup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString model READ model CONSTANT)
    Q_PROPERTY(QString revision READ revision CONSTANT)
    Q_PROPERTY(QString mac READ mac CONSTANT)
    Q_PROPERTY(QString control_restricted READ control_restricted CONSTANT)
    Q_PROPERTY(int tries_remaining READ tries_remaining CONSTANT)
    Q_PROPERTY(QString warning READ warning CONSTANT)
public:
    struct Fields {
        QString model, revision, mac, control_restricted, warning;
        int tries_remaining = 0;
    };
    OTPWritePopup(OtpSetup &setup, Fields fields, QObject *parent = nullptr);

    QString model() const { return fields_.model; }
    QString revision() const { return fields_.revision; }
    QString mac() const { return fields_.mac; }
    QString control_restricted() const { return fields_.control_restricted; }
    int tries_remaining() const { return fields_.tries_remaining; }
    QString warning() const { return fields_.warning; }

    // Runs the write and closes.
    Q_INVOKABLE void write();
    Q_INVOKABLE void dismiss();

signals:
    void closed();

private:
    QPointer<OtpSetup> setup_;
    Fields fields_;
};

class OtpSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString model_name READ model_name WRITE set_model_name NOTIFY fields_changed)
    Q_PROPERTY(QString rev_major READ rev_major_text WRITE set_rev_major NOTIFY fields_changed)
    Q_PROPERTY(QString rev_sub_major READ rev_sub_major_text WRITE set_rev_sub_major NOTIFY fields_changed)
    Q_PROPERTY(QString rev_minor READ rev_minor_text WRITE set_rev_minor NOTIFY fields_changed)
    Q_PROPERTY(QString mac_5 READ mac_5_text WRITE set_mac_5 NOTIFY fields_changed)
    Q_PROPERTY(QString mac_6 READ mac_6_text WRITE set_mac_6 NOTIFY fields_changed)
    Q_PROPERTY(QColor mac_colour READ mac_colour NOTIFY fields_changed)
    Q_PROPERTY(bool control_restricted READ control_restricted WRITE set_control_restricted NOTIFY fields_changed)
    Q_PROPERTY(int block_index READ block_index_or_none NOTIFY blocks_changed)
    Q_PROPERTY(QStringList block_names READ block_names CONSTANT)
    Q_PROPERTY(QVariantList block_colours READ block_colours NOTIFY blocks_changed)
    Q_PROPERTY(QColor block_colour READ block_colour NOTIFY blocks_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
    Q_PROPERTY(QObject *console READ console CONSTANT)
    Q_PROPERTY(QString file_text READ file_text NOTIFY file_text_changed)
    Q_PROPERTY(QString read_button_text READ read_button_text NOTIFY read_button_text_changed)
    Q_PROPERTY(QObject *popup READ popup NOTIFY popup_changed)
public:
    enum class BlockStatus { Unread, Free, Locked };
    static constexpr char DEFAULT_MODEL[] = "RU2708";
    static constexpr char CONSOLE_HEAD[] = "Bootloader console";

    // On a product connection (or none yet).
    explicit OtpSetup(QObject *parent = nullptr);
    // On any older-layer link (tests).
    OtpSetup(async_bootloader::OlderBootloaderLink &link, BootloaderClock &clock, QObject *parent = nullptr);
    ~OtpSetup() override;

    // Points the command layer at the connection.
    void set_connection(CommConnection *connection);

    // --- Fields ---
    QString model_name() const { return model_name_; }
    void set_model_name(const QString &name);
    QString rev_major_text() const { return number_text(rev_[0]); }
    QString rev_sub_major_text() const { return number_text(rev_[1]); }
    QString rev_minor_text() const { return number_text(rev_[2]); }
    void set_rev_major(const QString &text) { set_rev(0, text); }
    void set_rev_sub_major(const QString &text) { set_rev(1, text); }
    void set_rev_minor(const QString &text) { set_rev(2, text); }
    QString mac_5_text() const { return number_text(mac_5_); }
    QString mac_6_text() const { return number_text(mac_6_); }
    void set_mac_5(const QString &text) { set_mac(mac_5_, text, 15); }
    void set_mac_6(const QString &text) { set_mac(mac_6_, text, 255); }
    std::optional<int> mac_5() const { return mac_5_; }
    std::optional<int> mac_6() const { return mac_6_; }
    QColor mac_colour() const;
    bool control_restricted() const { return control_restricted_; }
    void set_control_restricted(bool on);

    // --- Blocks ---
    std::optional<int> block_index() const { return block_index_; }
    int block_index_or_none() const { return block_index_.value_or(-1); }
    QStringList block_names() const;
    QVariantList block_colours() const;
    QColor block_colour() const;
    BlockStatus block_status(int block) const { return statuses_[size_t(block)]; }

    bool busy() const { return busy_.busy(); }
    factory_kit::FactoryConsole *console() const { return console_; }
    QString file_text() const { return registry_->file_message(); }
    QString read_button_text() const { return read_button_text_; }
    QObject *popup() const { return popup_; }
    MacAddressRegistryManager &registry() const { return *registry_; }
    async_bootloader::Bootloader &bootloader() const { return *bootloader_; }

    // --- Actions (bound by the layout) ---
    Q_INVOKABLE void start() { run(start_task()); }
    Q_INVOKABLE void passthrough() { run(passthrough_task(true)); }
    Q_INVOKABLE void stop_passthrough() { run(passthrough_task(false)); }
    Q_INVOKABLE void select(const QString &device_id) { run(select_task(device_id)); }
    Q_INVOKABLE void check_opt_blocks() { run(check_opt_blocks_task()); }
    Q_INVOKABLE void on_opt_value(int block);
    Q_INVOKABLE void open_mac_registry_file();
    Q_INVOKABLE void open_otp_write_popup();
    Q_INVOKABLE void read_otp() { run(read_otp_task()); }
    Q_INVOKABLE void close_popup();
    // A hook for the maker's own features while shown (0) and hidden (1); it does nothing.
    Q_INVOKABLE void toggle_dazozideduzaze_features(int state) { Q_UNUSED(state); }

    QCoro::Task<> start_task();
    QCoro::Task<> passthrough_task(bool on);
    QCoro::Task<> select_task(QString device_id);
    QCoro::Task<bool> check_opt_blocks_task();
    QCoro::Task<> read_otp_task();
    // The confirmation's write: true once the record is written, read back and locked.
    QCoro::Task<bool> write_otp();

    // Re-reads the register (panel shown).
    void reload_registry();

    // Seconds since 1970 for the record's time; tests fix it.
    static inline std::function<qint64()> now_seconds;
    // Whether dangerous actions may run (factory mode); tests replace it.
    static inline std::function<bool()> factory_mode_check;

signals:
    void fields_changed();
    void blocks_changed();
    void busy_changed();
    void file_text_changed();
    void read_button_text_changed();
    void popup_changed();

private:
    friend class OTPWritePopup;

    void run(QCoro::Task<> task);
    void run(QCoro::Task<bool> task);
    // The busy flag, or nothing (and the busy text) while another action runs.
    std::optional<bootloader_panels::BusyFlag::Guard> take_busy();
    void reset_statuses();
    void set_status(int block, BlockStatus status);
    void set_rev(int part, const QString &text);
    void set_mac(std::optional<int> &field, const QString &text, int max);
    void set_read_button_text(const QString &text);
    void on_registry_changed();
    static QString number_text(const std::optional<int> &v) { return v ? QString::number(*v) : QString(); }
    void write_line(const QString &line, factory_kit::LineKind kind = factory_kit::LineKind::Plain);
    bool mac_set() const { return mac_5_.has_value() || mac_6_.has_value(); }
    // The checks of step 1 of a write; the console line when one fails.
    std::optional<QString> record_problem() const;

    factory_kit::FactoryConsole *console_;
    std::unique_ptr<async_bootloader::Bootloader> bootloader_;
    std::unique_ptr<OlderOtpMemory> memory_;
    std::unique_ptr<Bootloader_OTP> otp_;
    MacAddressRegistryManager *registry_;
    QString model_name_ = QString::fromLatin1(DEFAULT_MODEL);
    std::array<std::optional<int>, 3> rev_{0, 1, 0};
    std::optional<int> mac_5_ = 0, mac_6_ = 0;
    bool control_restricted_ = false;
    std::optional<int> block_index_;
    std::array<BlockStatus, 16> statuses_{};
    bootloader_panels::BusyFlag busy_{[this] { emit busy_changed(); }};
    QString read_button_text_ = QStringLiteral("READ OTP");
    QPointer<OTPWritePopup> popup_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The docked panel: the connection, its fast settings and the link taken from the station.
class OtpSetupPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *setup READ setup CONSTANT)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString baudrate READ baudrate_text NOTIFY settings_changed)
    Q_PROPERTY(QString parity READ parity NOTIFY settings_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/OtpSetupPanel.qml";
    static constexpr char HOLDER[] = "OTP setup";
    static constexpr std::chrono::milliseconds FAST_CONNECTION_DELAY{100};

    explicit OtpSetupPanel(QObject *parent = nullptr);
    // Around a body made elsewhere (tests: one on a simulated link); the panel takes it.
    explicit OtpSetupPanel(OtpSetup *setup, QObject *parent = nullptr);
    ~OtpSetupPanel() override;

    OtpSetup *setup() const { return setup_; }
    QStringList connection_names() const;
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    QString baudrate_text() const { return QString::number(baudrate_); }
    QString parity() const { return parity_; }

    Q_INVOKABLE void choose_connection(const QString &name);
    Q_INVOKABLE void set_parity(const QString &parity);
    Q_INVOKABLE void set_baudrate(const QString &text);

    QCoro::Task<> fast_connection();

signals:
    void connection_changed();
    void settings_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void take_connection(CommConnection *connection);
    void schedule_fast_connection();

    OtpSetup *setup_;
    QPointer<CommConnection> connection_;
    int baudrate_ = 115200;
    QString parity_ = QStringLiteral("NONE");
    factory_kit::LinkHold link_hold_;
    // The connections this panel closed, to connect again when it is hidden (and only those).
    std::vector<QPointer<CommConnection>> closed_by_us_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
