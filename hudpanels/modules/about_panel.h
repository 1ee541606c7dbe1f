#pragma once
// The about panel of the tools menu: the station's name and version, the maker's notice and the
// offer of the LGPL libraries' sources.
#include <QObject>
#include <QString>

class AboutPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString notice READ notice CONSTANT)
    Q_PROPERTY(QString offer READ offer CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/AboutPanel.qml";
    using QObject::QObject;

    QString title() const;
    QString notice() const;
    QString offer() const;
    // Opens the folder in the desktop's file manager; false when it is no folder or cannot be opened.
    Q_INVOKABLE bool open_license(const QString &folder_path);
    // The licences shipped beside the program.
    Q_INVOKABLE QString license_folder() const;
};

namespace hudpanels_modules {
// Registers the panels of this folder with the menus' panel registry.
void register_panels();
} // namespace hudpanels_modules
