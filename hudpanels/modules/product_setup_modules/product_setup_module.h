#pragma once
// The base of every module of a product's setup card: it shows one product (or none), mirrors the
// station's simulator switch (a module that talks to boards is disabled while the simulator runs
// unless it says otherwise), says what it did in a status line, and tells the card when the
// product's ids changed so that every module reads its product again.
#include "hudpanels/modules/panel_base/product_panel.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>

class ProductSetupModule : public ProductPanel {
    Q_OBJECT
    Q_PROPERTY(QString module_name READ module_name CONSTANT)
    Q_PROPERTY(QString layout READ layout CONSTANT)
    Q_PROPERTY(bool simulator_enabled READ simulator_enabled NOTIFY simulator_enabled_changed)
    Q_PROPERTY(bool disabled_in_sim READ disabled_in_sim CONSTANT)
    Q_PROPERTY(QString status_msg READ status_msg NOTIFY status_changed)
public:
    // `layout`: the module's layout file, relative to the program's folder.
    ProductSetupModule(QString module_name, QString layout, QObject *parent = nullptr);
    ~ProductSetupModule() override;

    QString module_name() const { return module_name_; }
    QString layout() const { return layout_; }
    bool simulator_enabled() const;
    // Modules that never talk to boards work while the simulator runs.
    virtual bool disabled_in_sim() const { return true; }
    QString status_msg() const { return status_; }

    // Reads the product again; nothing in the base.
    Q_INVOKABLE virtual void refresh() {}

    // How the user's devices are saved (DeviceManager::save_user_settings); tests give their own.
    static std::function<bool()> &saver();

signals:
    // The product's ids changed: every module of the card reads its product again.
    void on_product_reset();
    void simulator_enabled_changed();
    void status_changed();

protected:
    void set_status(const QString &text);
    // Saves the user's devices; a failure is said in the status line.
    bool save_devices();
    // Runs a task of this module on the event loop; a failure in it ends the program as every
    // operator task does.
    void start(QCoro::Task<> task, const char *name);

private:
    QString module_name_;
    QString layout_;
    QString status_;
};
