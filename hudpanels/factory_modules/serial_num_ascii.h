#pragma once
// The factory's serial number panel: reads and writes the 10-character serial number that
// second-line arms (on their base communication board) and master arms (on their base board)
// keep as character codes. Only exactly ten ASCII characters are ever sent.
#include "hudpanels/factory_panel_kinds.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class HSProduct;

class SerialNumAsciiPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QStringList device_names READ device_names NOTIFY devices_changed)
    Q_PROPERTY(QString device_name READ device_name NOTIFY devices_changed)
    Q_PROPERTY(QString serial READ serial NOTIFY serial_changed)
    Q_PROPERTY(QString new_serial READ new_serial NOTIFY serial_changed)
    Q_PROPERTY(QString feedback READ feedback NOTIFY serial_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY serial_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/SerialNumAsciiPanel.qml";
    static constexpr int LENGTH = 10;

    explicit SerialNumAsciiPanel(QObject *parent = nullptr);
    ~SerialNumAsciiPanel() override;

    // "NONE", the second-line arms, then the master arms.
    QStringList device_names() const;
    QString device_name() const;
    // Takes the product of that name (else none) and reads its serial number.
    Q_INVOKABLE void choose_device(const QString &name);
    Q_INVOKABLE void refresh_devices() { emit devices_changed(); }
    // More than ten characters keeps the previous entry ("Max length is 10 Characters").
    Q_INVOKABLE bool update_new_serial(const QString &text);
    Q_INVOKABLE void read_serial();
    Q_INVOKABLE void send();
    QCoro::Task<> async_read();
    QCoro::Task<> async_send();

    QString serial() const { return serial_; }
    QString new_serial() const { return new_serial_; }
    QString feedback() const { return feedback_; }
    bool busy() const { return busy_; }
    HSProduct *product() const { return product_; }

    // The codes as text, or nothing when one is no printable ASCII character.
    static std::optional<QString> text_of(const std::vector<int> &codes);

signals:
    void devices_changed();
    void serial_changed();

protected:
    void on_shown() override;

private:
    void set_feedback(const QString &text);
    QPointer<HSProduct> product_;
    QString serial_;
    QString new_serial_;
    QString feedback_;
    bool busy_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
