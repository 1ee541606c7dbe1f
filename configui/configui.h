#pragma once
// The factory parameter editor: every packet of the packet table as a row (PacketUI) whose
// fields show the value last received from the selected board beside the text the operator
// typed. The operator requests, types, sends, copies and compares values, switches the board
// between factory and standby mode, has it save to flash, and loads and saves configuration
// files. The rows are built once for the run (setup_config) and shared by every editor.
//
// While an editor is shown, every master arm whose arm is on the selected connection is held
// stopped (the stop holds), also one paired while the editor stays shown; choosing another
// connection moves the holds, hiding the editor gives them back.
#include "configui/packetui.h"

#include "HC_Core/async_tools.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/hold_switch.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class MasterArmLink;

// The editor's paces and waits, shortened by tests.
struct ConfigUITiming {
    int row_interval_ms = 50;
    int mode_poll_ms = 1000;
    int mode_timeout_ms = 300;
    int save_recheck_ms = 1000;
    int save_watchdog_ms = 15000;
    int auto_save_check_ms = 500;
    int encoder_delay_ms = 100;
    int search_delay_ms = 50;
    int select_connection_ms = 1000;
};

class ConfigUI : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> rows READ row_objects NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QString group READ group NOTIFY rowsChanged)
    Q_PROPERTY(int device_id READ device_id WRITE set_device_id NOTIFY device_idChanged)
    Q_PROPERTY(QStringList device_id_texts READ device_id_texts NOTIFY prefixChanged)
    Q_PROPERTY(int prefix READ prefix NOTIFY prefixChanged)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connectionChanged)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connectionChanged)
    Q_PROPERTY(QString mode_name READ mode_name NOTIFY modeChanged)
    Q_PROPERTY(bool factory_lamp READ factory_lamp NOTIFY modeChanged)
    Q_PROPERTY(bool mode_toggle MEMBER mode_toggle_ NOTIFY modeChanged)
    Q_PROPERTY(QString save_status READ save_status NOTIFY statusChanged)
    Q_PROPERTY(QString message READ message NOTIFY statusChanged)
    Q_PROPERTY(QString current_file_name READ current_file_name NOTIFY filesChanged)
    Q_PROPERTY(QStringList recent_files READ recent_files NOTIFY filesChanged)
    Q_PROPERTY(QString auto_save_file_name READ auto_save_file_name WRITE set_auto_save_file_name NOTIFY autoSaveChanged)
    Q_PROPERTY(QString auto_save_folder READ auto_save_folder NOTIFY autoSaveChanged)
    Q_PROPERTY(QString auto_save_status READ auto_save_status NOTIFY autoSaveChanged)
    Q_PROPERTY(QStringList auto_save_file_names READ auto_save_file_names CONSTANT)
    Q_PROPERTY(int requests_left READ requests_left NOTIFY busyChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool encoder_options MEMBER encoder_options_ NOTIFY encoderOptionsChanged)
    Q_PROPERTY(QString search_query READ search_query WRITE set_search_query NOTIFY searchChanged)
    Q_PROPERTY(bool factory_default READ factory_default NOTIFY defaultsChanged)
    Q_PROPERTY(bool sigfig READ sigfig NOTIFY defaultsChanged)
    Q_PROPERTY(QString confirm_text READ confirm_text NOTIFY confirmChanged)
    Q_PROPERTY(bool shown READ shown WRITE set_shown NOTIFY shownChanged)

public:
    static constexpr const char *LAYOUT = "configui/ConfigUI.qml";
    static constexpr int MAX_RECENT = 15;
    static inline const char *RECENT_FILES = "configui_recent_files.json";
    static inline const char *LAST_DIRECTORY = "configui_last_directory.json";
    static inline const char *FACTORY_DEFAULT = "default_factory_mode_setting.json";
    static inline const char *SIGFIG_DEFAULT = "default_sigfig.json";

    using Timing = ConfigUITiming;
    static inline Timing timing;

    // --- Shared by every editor ---
    // Builds the rows (once): the parameter groups, one row per packet, the mode row and the
    // search dictionary read from `search_dict_path` (the program's own when empty).
    static QCoro::Task<> setup_config(QString search_dict_path = {});
    static bool rows_ready();
    static const std::vector<std::unique_ptr<PacketUI>> &all_rows();
    static PacketUI *row_by_id(int id);
    static PacketUI *mode_row();
    // The editor whose layout was built last.
    static inline QPointer<ConfigUI> instance;
    // Drops the shared rows (tests).
    static void reset_shared();

    explicit ConfigUI(QObject *parent = nullptr);
    ~ConfigUI() override;

    // First layout: remembers the editor as `instance`, restores recent files, last folder and
    // the default toggles, shows the default group.
    Q_INVOKABLE void on_layout();

    QList<QObject *> row_objects() const;
    const std::vector<PacketUI *> &shown_rows() const { return shown_; }
    QVariantList groups() const;
    const QString &group() const { return group_; }

    // Filters.
    Q_INVOKABLE void show_all_packet_widgets();
    Q_INVOKABLE void show_p_group(const QString &group_name);
    Q_INVOKABLE void show_tx_only();
    Q_INVOKABLE void show_mismatch();
    Q_INVOKABLE void show_not_received();
    const QString &search_query() const { return search_query_; }
    void set_search_query(const QString &query);
    // Applies the query at once (the layout's typing waits search_delay_ms first).
    void apply_search();

    // Board and connection.
    int device_id() const { return device_id_; }
    void set_device_id(int id);
    int prefix() const { return prefix_; }
    Q_INVOKABLE void set_prefix(const QString &hex_digit);
    QStringList device_id_texts() const;
    Q_INVOKABLE void set_device_from_text(const QString &text);
    QStringList connection_names() const;
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    void set_connection(CommConnection *connection);
    Q_INVOKABLE void set_connection_from_name(const QString &name);

    bool shown() const { return shown_flag_; }
    void set_shown(bool shown);
    // The factory configuration panel is on screen.
    static inline bool factory_config_is_open = false;
    // The host panel went away: a request-all or send-all still running stops where it is and an
    // unanswered FORMAT question is dropped, so nothing reaches the board once it is off screen.
    Q_INVOKABLE void panel_closed();

    // Requests and sends.
    Q_INVOKABLE void request_all();
    Q_INVOKABLE void send_all();
    Q_INVOKABLE void copy_all();
    Q_INVOKABLE void send_row(QObject *row);
    int requests_left() const { return requests_left_; }
    bool busy() const { return busy_; }

    // Mode, saves, flash.
    const QString &mode_name() const { return mode_name_; }
    bool factory_lamp() const { return factory_lamp_; }
    Q_INVOKABLE void do_factory_mode();
    Q_INVOKABLE void do_save_config();
    Q_INVOKABLE void async_do_factory_save_config();
    Q_INVOKABLE void async_do_factory_save_all_config();
    QCoro::Task<bool> factory_save(int device_id);
    Q_INVOKABLE void do_load_config();
    // Asks first: the confirmation names the board.
    Q_INVOKABLE void do_format_flash();
    Q_INVOKABLE void confirm(bool yes);
    const QString &confirm_text() const { return confirm_text_; }
    const QString &save_status() const { return save_status_; }
    const QString &message() const { return message_; }
    Q_INVOKABLE void control_off();
    // Escape let go in the editor (not right after leaving a text field): the factory tab.
    Q_INVOKABLE void escape_released();
    // What escape opens; the application sets it to the navigator's factory tab.
    static inline std::function<void()> open_factory;

    // Files.
    Q_INVOKABLE void load_file();
    Q_INVOKABLE void save_to_file();
    Q_INVOKABLE void do_load_recent_file(const QString &path);
    // Loads the configuration file at `path` into the typed texts; false (editor unchanged, the
    // path gone from the recent list) when it yields nothing. Saving writes a record of every
    // shown row.
    bool load_path(const QString &path);
    bool save_path(const QString &path);
    const QString &current_file_name() const { return current_file_name_; }
    const QStringList &recent_files() const { return recent_files_; }
    void add_recent_file(const QString &path);

    // Production auto-save.
    Q_INVOKABLE void get_auto_folder_path();
    Q_INVOKABLE void auto_get_and_save_file();
    void set_auto_save_folder(const QString &folder);
    const QString &auto_save_folder() const { return auto_save_folder_; }
    const QString &auto_save_file_name() const { return auto_save_file_name_; }
    void set_auto_save_file_name(const QString &name);
    const QString &auto_save_status() const { return auto_save_status_; }
    static QStringList auto_save_file_names();

    // Encoder and protocol.
    Q_INVOKABLE void set_encoder_direction(int direction);
    Q_INVOKABLE void encoder_zero();
    Q_INVOKABLE void switch_to_zvss();
    Q_INVOKABLE void switch_to_zvl();

    // Defaults.
    Q_INVOKABLE void toggle_factory_default(bool down);
    Q_INVOKABLE void toggle_sigfig_default(bool down);
    bool factory_default() const { return factory_default_; }
    bool sigfig() const { return ParameterLine::sigfig_enabled; }

    // Master arms held while shown.
    std::vector<MasterArmLink *> held_master_arms() const;

signals:
    void rowsChanged();
    void groupsChanged();
    void device_idChanged();
    void prefixChanged();
    void connectionChanged();
    void modeChanged();
    void statusChanged();
    void filesChanged();
    void autoSaveChanged();
    void busyChanged();
    void encoderOptionsChanged();
    void searchChanged();
    void defaultsChanged();
    void confirmChanged();
    void shownChanged();

private:
    void set_shown_rows(std::vector<PacketUI *> rows);
    std::vector<PacketUI *> view_rows() const;
    void set_save_status(const QString &text);
    void set_message(const QString &text);
    void run_rows(std::vector<PacketUI *> rows, bool send, std::function<void()> then);
    void poll_mode();
    void mode_received(int mode);
    void attach_mode_callback();
    void detach_mode_callback();
    void refresh_holds();
    void save_recent();
    void remember_folder(const QString &path);
    void send_mode(int mode);
    bool link_up() const;

    std::vector<PacketUI *> shown_;
    QString group_ = QStringLiteral("all");
    QString search_query_;
    QTimer search_timer_;
    int device_id_ = 1;
    int prefix_ = 0;
    QPointer<CommConnection> connection_;
    bool shown_flag_ = false;
    bool laid_out_ = false;
    QString mode_name_ = QStringLiteral("MODE");
    bool factory_lamp_ = false;
    bool mode_toggle_ = true;
    QTimer mode_poll_;
    // A factory save pauses the poll; the polls asked and not yet answered or timed out.
    bool mode_poll_paused_ = false;
    int mode_polls_in_flight_ = 0;
    hc::CallbackToken mode_callback_ = 0;
    int mode_callback_device_ = 1;
    QString save_status_;
    QString message_;
    QString confirm_text_;
    int confirm_device_ = 0;
    QString current_file_name_;
    QStringList recent_files_;
    QString last_directory_;
    QString auto_save_folder_;
    QString auto_save_file_name_ = QStringLiteral("A.json");
    QString auto_save_status_;
    bool encoder_options_ = false;
    bool factory_default_ = false;
    int requests_left_ = 0;
    bool busy_ = false;
    QTimer row_timer_;
    std::vector<QPointer<PacketUI>> row_queue_;
    bool row_queue_send_ = false;
    std::function<void()> row_queue_done_;
    int save_generation_ = 0;
    std::map<MasterArmLink *, HoldSwitch::Hold> holds_;
    QTimer hold_refresh_;
    hc::CallbackToken pairing_token_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
