#pragma once
// The two firmware modules of the setup card: each opens the configuration upload of its product
// (one dialog per module, given the product each time it opens) and a new firmware update dialog.
// The dialogs are the update panels' own; they reach this card only through the makers below, and
// a station built without them says so instead of opening nothing.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <functional>
#include <memory>

class HSProduct;

namespace update_dialogs {

// What the card needs of an update dialog.
class Dialog {
public:
    virtual ~Dialog() = default;
    virtual void set_product(HSProduct *product) = 0;
    // Shows the dialog centred in the station's window.
    virtual void open() = 0;
};
using Maker = std::function<std::unique_ptr<Dialog>(HSProduct *product)>;

// The configuration upload (ConfigUpload) and the firmware update dialog (UpdateModal), installed
// by the update panels; empty until they are.
Maker &config_upload_maker();
Maker &update_modal_maker();

} // namespace update_dialogs

class FirmwareUpdateModule : public ProductSetupModule {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/FirmwareUpdateModule.qml";
    static inline const QString NO_CONFIG_UPLOAD =
        QStringLiteral("The configuration upload is not part of this station yet.");
    static inline const QString NO_UPDATE_MODAL = QStringLiteral("The firmware update is not part of this station yet.");

    using ProductSetupModule::ProductSetupModule;
    ~FirmwareUpdateModule() override;

    Q_INVOKABLE void open_config_upload();
    Q_INVOKABLE void open_update_modal();

    update_dialogs::Dialog *config_upload() const { return config_upload_.get(); }
    update_dialogs::Dialog *update_modal() const { return update_modal_.get(); }

private:
    std::unique_ptr<update_dialogs::Dialog> config_upload_;
    std::unique_ptr<update_dialogs::Dialog> update_modal_;
};

// First-line arms.
class VeltoFirmwareUpdateModule : public FirmwareUpdateModule {
    Q_OBJECT
public:
    explicit VeltoFirmwareUpdateModule(QObject *parent = nullptr)
        : FirmwareUpdateModule(QStringLiteral("VeltoFirmwareUpdateModule"), QString::fromLatin1(LAYOUT), parent)
    {
    }
};

// Second- and third-line arms.
class MorvicFirmwareUpdateModule : public FirmwareUpdateModule {
    Q_OBJECT
public:
    explicit MorvicFirmwareUpdateModule(QObject *parent = nullptr)
        : FirmwareUpdateModule(QStringLiteral("MorvicFirmwareUpdateModule"), QString::fromLatin1(LAYOUT), parent)
    {
    }
};
