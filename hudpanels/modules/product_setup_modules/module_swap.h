#pragma once
// Renumbers one joint board of a third-line arm after a module exchange: the new module still
// carries the id of the position it came from. The board at the current id is put in factory mode
// and given the new id; then, through the new id, the id is written again with read-back, saved,
// and the board returned to standby. The arm's controls stay held for the whole swap, and a board
// put in factory mode always gets the standby back, whichever step failed.
#include "hudpanels/modules/panel_base/device_write_transaction.h"
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

class ModuleSwap : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QString current_id READ current_id WRITE set_current_id NOTIFY values_changed)
    Q_PROPERTY(QString new_id READ new_id WRITE set_new_id NOTIFY values_changed)
    Q_PROPERTY(bool running READ running NOTIFY running_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/ModuleSwap.qml";
    static inline const QString CURRENT_INVALID = QStringLiteral("Current ID invalid");
    static inline const QString NEW_INVALID = QStringLiteral("New ID invalid");
    static inline const QString NO_PRODUCT = QStringLiteral("No product connected");
    static inline const QString APPLIED = QStringLiteral("New ID applied successfully");
    static inline const QString FAILED = QStringLiteral("New ID failed to apply");

    explicit ModuleSwap(QObject *parent = nullptr);

    QString current_id() const { return current_id_; }
    QString new_id() const { return new_id_; }
    void set_current_id(const QString &text);
    void set_new_id(const QString &text);
    bool running() const { return running_; }

    // Ends with the status; refused input writes nothing.
    QCoro::Task<bool> swap();
    Q_INVOKABLE void apply();

    // Read-back time-out and attempts of each exchange.
    double timeout = 0.5;
    int attempts = DeviceWriteTransaction::Options{}.attempts;

signals:
    void values_changed();
    void running_changed();
    void swap_done(bool ok);

private:
    QString current_id_;
    QString new_id_;
    bool running_ = false;
};
