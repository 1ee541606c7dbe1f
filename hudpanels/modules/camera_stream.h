#pragma once
// The Tools menu's camera card: switches the overlay on and off, sets the stream's address, the
// roll compensation, its offset in degrees and the arm it follows. Every change is applied to the
// station's overlay and saved at once. The address is shown with its password masked; typing the
// masked address back keeps the password.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class CameraStreamLayout;

class CameraStreamPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool overlay_enabled READ overlay_enabled NOTIFY changed)
    Q_PROPERTY(QString video_source READ video_source NOTIFY changed)
    Q_PROPERTY(bool rotate_enabled READ rotate_enabled NOTIFY changed)
    Q_PROPERTY(QString offset READ offset NOTIFY changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY changed)
    Q_PROPERTY(QStringList product_names READ product_names NOTIFY product_names_changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/CameraStreamPanel.qml");

    explicit CameraStreamPanel(CameraStreamLayout *overlay, QObject *parent = nullptr);

    bool overlay_enabled() const;
    // The address with its password masked.
    QString video_source() const;
    bool rotate_enabled() const;
    QString offset() const;
    QString product_name() const;
    // "NONE", then every product's name.
    QStringList product_names() const;
    // What the player says when the stream does not play.
    QString message() const;

    Q_INVOKABLE void set_overlay_enabled(bool enabled);
    Q_INVOKABLE void set_video_source(const QString &typed);
    Q_INVOKABLE void set_rotate_enabled(bool enabled);
    // Text that is no number changes nothing.
    Q_INVOKABLE void set_offset(const QString &degrees);
    Q_INVOKABLE void set_product(const QString &name);
    // The product list again (products come and go).
    Q_INVOKABLE void refresh_products();

signals:
    void changed();
    void product_names_changed();

private:
    void save();

    QPointer<CameraStreamLayout> overlay_;
    QStringList product_names_;
};

namespace hudpanels_modules {
// The Tools menu's card works on the overlay `overlay` gives at the press; nothing there, no card.
void register_camera_stream_panel(std::function<CameraStreamLayout *()> overlay);
} // namespace hudpanels_modules
