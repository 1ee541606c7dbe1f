#pragma once
// The firmware update dialog of one product. The operator chooses a bundle (cached, from disk or
// downloaded); the dialog extracts it, works out which runners and boards the bundle, the link
// and the product allow, shows one progress block per runner, and runs them on request while the
// station is marked busy with a bootloader (menus locked, closing asks first).
//
// The dialog follows its product by QPointer: a product removed while the dialog waits or is
// ready closes it before any runner (which holds the product) or board line touches it again.
#include "HC_Core/async_tools.h"
#include "HC_Core/update/onboard/host_key_question.h"
#include "hudpanels/update_modules/dialog_view.h"
#include "HC_Core/update/update_modules/update_base.h"
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"
#include "hudpanels/update_modules/filehandler/local_file_handler.h"
#include "hudpanels/update_modules/filehandler/software_types.h"
#include "hudpanels/update_modules/updatelayouts/status_layout.h"
#include "hudpanels/update_modules/updatelayouts/updateprogress_layout.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "products/hs_product.h"

namespace update_runners {

using Constructor = std::function<std::unique_ptr<UpdateBase>(HSProduct &product, UpdateSet set)>;
// Runner class name (as update_defines::update_classes_set() names it) -> how to make it. A name
// without an entry gives no runner.
std::map<QString, Constructor> &table();

} // namespace update_runners

class UpdateModal : public QObject, public update_dialogs::Dialog {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY product_changed)
    Q_PROPERTY(bool _update_disabled READ update_disabled NOTIFY update_disabled_changed)
    Q_PROPERTY(bool bootloader_status READ bootloader_status NOTIFY bootloader_status_changed)
    Q_PROPERTY(QStringList firmware_list READ firmware_list NOTIFY firmware_list_changed)
    Q_PROPERTY(QString choice READ choice NOTIFY choice_changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloading_changed)
    Q_PROPERTY(bool refresh_disable READ refresh_disable NOTIFY refresh_disable_changed)
    Q_PROPERTY(QObject *status READ status_object CONSTANT)
    Q_PROPERTY(QList<QObject *> progress_layouts READ progress_objects NOTIFY progress_layouts_changed)
    // The on-board computer's unknown host key, put to the operator before a run logs in to it.
    Q_PROPERTY(QObject *host_key READ host_key_object CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/UpdateModal.qml";
    static inline const QString NONE = QStringLiteral("None");
    static QString choice_instruction();
    static inline const QString START_INSTRUCTION = QStringLiteral("Click \"Start update\" to begin upload.");
    // Where the layout files are (empty: beside the program); tests point it at the build tree.
    static inline QString layout_folder;
    // Attempts and wait of the accessory-port check (device 12).
    static inline double accessory_timeout_s = 0.3;
    // How often the dialog looks whether its product is still there.
    static inline std::chrono::milliseconds PRODUCT_WATCH{200};

    explicit UpdateModal(HSProduct *product, QObject *parent = nullptr);
    ~UpdateModal() override;

    // The bundle kind of a product line; nothing for products no bundle serves.
    static std::optional<SoftwareTypes> kind_for(const HSProduct &product);

    // update_dialogs::Dialog
    void set_product(HSProduct *product) override;
    void open() override;

    QString title() const;
    bool update_disabled() const { return update_disabled_; }
    bool bootloader_status() const { return bootloader_status_; }
    QStringList firmware_list() const { return firmware_list_; }
    QString choice() const { return choice_; }
    bool downloading() const { return downloading_; }
    bool refresh_disable() const { return refresh_disable_; }
    StatusLayout &status() { return status_; }
    QObject *status_object() { return &status_; }
    QObject *host_key_object() { return &host_keys_; }
    onboard::HostKeyQuestion &host_keys() { return host_keys_; }
    QList<QObject *> progress_objects() const;
    const std::vector<std::shared_ptr<UpdateProgressLayout>> &progress_layouts() const { return layouts_; }
    HSProduct *product() const { return product_.data(); }
    bool is_open() const { return open_; }
    QQuickItem *view() const { return view_.item(); }
    std::optional<SoftwareTypes> kind() const { return kind_; }
    LocalFileHandler &file_handler() { return file_handler_; }
    // True while an examination task runs.
    bool examining() const { return examining_; }
    bool running() const { return running_; }

    Q_INVOKABLE void update_firmware_list();
    // The choice callback: a bundle name from the list, or "None".
    Q_INVOKABLE void choose(const QString &name);
    Q_INVOKABLE void _select_update_file();
    Q_INVOKABLE void clear_cached_updates();
    Q_INVOKABLE void _run_update();
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancel_download();
    // Closes the dialog; refused (false) while a run or a download is in progress.
    Q_INVOKABLE bool _close_panel();
    Q_INVOKABLE void toggle_details() { status_.toggle_verbocity(); }
    // The operator's answer to the host key question: trusting it starts the run again.
    Q_INVOKABLE void trust_host_key();
    Q_INVOKABLE void refuse_host_key();
    // Trusts the asked key and runs again; false when refused or the run failed.
    QCoro::Task<bool> confirm_host_key();

    void set_in_bootloader(bool on);
    void update_initialization_error();
    // Builds the runner's progress block and adds it, replaying the runner's warnings and errors
    // from its construction; an error removes every block instead (false).
    bool add_runner(std::unique_ptr<UpdateBase> runner, bool exclude_offered, bool bars_shown);
    // The examination's end: the start offered when there is a block, else the warning that
    // nothing valid was found.
    void finish_examination();

    // The run as a task (the start button starts it); true when every runner finished.
    QCoro::Task<bool> run();

signals:
    void product_changed();
    void update_disabled_changed();
    void bootloader_status_changed();
    void firmware_list_changed();
    void choice_changed();
    void downloading_changed();
    void refresh_disable_changed();
    void progress_layouts_changed();
    void examined();
    void closed();

private:
    QCoro::Task<> examine(QStringList files, hc::CancellationToken token);
    QCoro::Task<> download_task(hc::CancellationToken token);
    QCoro::Task<> select_task();
    void clean_panel();
    void set_update_disabled(bool on);
    void set_refresh_disable(bool on);
    void set_downloading(bool on);
    void set_choice(const QString &name);
    void remove_layouts();
    void watch_product();
    bool product_gone() const;
    // The address of the on-board computer the runners log in to; empty when none of them does.
    QString computer_host() const;

    QPointer<HSProduct> product_;
    std::optional<SoftwareTypes> kind_;
    StatusLayout status_;
    onboard::HostKeyQuestion host_keys_;
    LocalFileHandler file_handler_;
    std::vector<std::shared_ptr<UpdateProgressLayout>> layouts_;
    QStringList firmware_list_;
    QMap<QString, QString> cached_;
    QString choice_;
    bool update_disabled_ = true;
    bool bootloader_status_ = false;
    bool downloading_ = false;
    bool refresh_disable_ = false;
    bool init_error_ = false;
    bool examining_ = false;
    bool running_ = false;
    bool open_ = false;
    hc::CancellationToken examination_;
    hc::CancellationToken download_;
    QString download_file_;
    // Last: the drawing goes before the rest of the dialog its bindings read.
    DialogView view_;
    QTimer product_watch_;
};
