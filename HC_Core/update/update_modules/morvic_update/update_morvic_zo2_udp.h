#pragma once
// The on-board computer's own software (named ZO2 in the station's texts) over the arm's UDP
// network. Its bundle member is a zip holding "software.zip", "install_script.sh",
// "image_requirement.txt" (the container image the software needs) and, optionally,
// "image.tar.gz" (a container image to load, which selects the installation of software and
// image). The runner copies what is needed to the computer over SFTP and runs the installation
// there over SSH.
//
// Everything that can be checked is checked before the computer is touched: the bundle's members
// (the four known ones only, none in a folder, nothing in "software.zip" that leaves its folder),
// the image name (a plain container image reference, never put unquoted into a command) and the
// host key. Each upload's size on the computer is compared with the local size before a command
// uses it, and every step whose failure matters (unzip, image load, chmod, the install script) has
// its exit status read: the runner ends false naming the step. Local copies live in a temporary
// folder of the settings folder, gone on every path.
#include "HC_Core/update/update_modules/update_base.h"

#include <QTemporaryDir>

#include <memory>

namespace onboard {
class OnboardComputerSession;
}

class UpdateMorvicZO2Udp : public UpdateBase {
    Q_OBJECT
public:
    static inline const QString HOME = QStringLiteral("/home/morvic/");
    static inline const QString SOFTWARE = QStringLiteral("software.zip");
    static inline const QString INSTALL_SCRIPT = QStringLiteral("install_script.sh");
    static inline const QString IMAGE_REQUIREMENT = QStringLiteral("image_requirement.txt");
    static inline const QString IMAGE = QStringLiteral("image.tar.gz");
    static inline const QString BUNDLE_ON_COMPUTER = QStringLiteral("software_with_image.zip");

    // A plain container image reference: letters, digits and ". _ - / :", not starting with "-".
    static bool valid_image_name(const QString &name);

    UpdateMorvicZO2Udp(HSProduct &product, UpdateSet update_set, QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("Computer - UDP"); }
    int computer_id() const { return computer_id_; }

protected:
    QCoro::Task<bool> run_update(HoldSwitch::Hold &hold) override;

private:
    // The bundle looked at locally; false (said in the errors) when it is not fit to install.
    bool examine_bundle();
    QCoro::Task<bool> check_image(onboard::OnboardComputerSession &session);
    QCoro::Task<bool> install_software(onboard::OnboardComputerSession &session);
    QCoro::Task<bool> install_software_and_image(onboard::OnboardComputerSession &session);
    // Uploads with transfer progress from `from` to `to` (none when equal) and compares the
    // size on the computer with the local one.
    QCoro::Task<bool> upload_checked(onboard::OnboardComputerSession &session, QString local, QString remote,
                                     double from, double to);
    // Runs a command whose failure ends the installation: false (said, naming `step`) unless it
    // ends with exit status 0.
    QCoro::Task<bool> step(onboard::OnboardComputerSession &session, QString command, QString step_name);
    // Runs a command whose failure is only a warning (removing what may be absent).
    QCoro::Task<> tidy(onboard::OnboardComputerSession &session, QString command);
    QString local_copy(const QString &member) const;

    QString bundle_;
    int computer_id_ = 14;
    bool has_image_ = false;
    QString image_name_;
    std::unique_ptr<QTemporaryDir> copies_;
};
