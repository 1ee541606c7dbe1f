#pragma once
// The Ports menu's card of one connection: its name, its method (a serial port, UDP, TCP or
// NONE), the address and port for UDP and TCP, half or full duplex, and removal. Every change goes
// to the connection at once and is saved (DeviceManager::save_user_settings); a change the card
// refuses (a taken name, a port that is no port) leaves the connection as it was and says why,
// and a link the connection server does not bring up, or a save that fails, is said on the card.
#include "HC_Core/comm_type.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/transient_status.h"

#include <QPointer>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>

class ConnectionsTabPanel;

class ConnectionSetup : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY values_changed)
    Q_PROPERTY(QString method READ method NOTIFY values_changed)
    Q_PROPERTY(QStringList methods READ methods NOTIFY methods_changed)
    Q_PROPERTY(QString socket_ip READ socket_ip NOTIFY values_changed)
    Q_PROPERTY(QString socket_port READ socket_port NOTIFY values_changed)
    Q_PROPERTY(bool is_udp_tcp READ is_udp_tcp NOTIFY values_changed)
    Q_PROPERTY(bool half_duplex READ half_duplex NOTIFY values_changed)
    Q_PROPERTY(bool initialised READ initialised NOTIFY values_changed)
    Q_PROPERTY(QString error_text READ error_text NOTIFY error_changed)
    Q_PROPERTY(QObject *note READ note CONSTANT)
    Q_PROPERTY(int instance_number READ instance_number CONSTANT)
    // Whether the link is up now: "Connected", "Not connected" (the server keeps trying), "No link",
    // or, for UDP, SILENT_TEXT while nothing answers.
    Q_PROPERTY(QString link_text READ link_text NOTIFY link_changed)

public:
    static constexpr char LAYOUT[] = "hudpanels/modules/ConnectionSetup.qml";
    static inline const QStringList ALT_COMM_VALUES{QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("NONE")};
    static inline const QString DEFAULT_IP = QStringLiteral("192.168.2.4");
    static constexpr int DEFAULT_PORT = 6789;
    static inline const QString SILENT_TEXT = QStringLiteral("Silent: the peer does not answer");

    // The serial ports offered (this machine's by default) and how settings are saved (the
    // device manager by default); tests give their own.
    static SerialPortLister &port_lister();
    static std::function<bool()> &saver();
    static std::function<bool()> saver_default();

    ConnectionSetup(CommConnection *connection, ConnectionsTabPanel *owner, QObject *parent = nullptr);
    ~ConnectionSetup() override;

    CommConnection *connection() const { return connection_.data(); }
    QString connection_name() const;
    QString method() const { return method_; }
    QStringList methods() const { return methods_; }
    QString socket_ip() const { return socket_ip_; }
    QString socket_port() const { return QString::number(socket_port_); }
    bool is_udp_tcp() const { return method_ == QLatin1String("UDP") || method_ == QLatin1String("TCP"); }
    bool half_duplex() const;
    bool initialised() const { return initialised_; }
    QString error_text() const { return error_text_; }
    TransientStatus *note() const { return note_; }
    int instance_number() const { return instance_number_; }
    QString link_text() const;

    // The chooser opens: the system's serial ports, then UDP, TCP, NONE.
    Q_INVOKABLE void refresh_methods();
    Q_INVOKABLE void set_connection_name(const QString &name);
    Q_INVOKABLE void set_connection_type(const QString &choice);
    Q_INVOKABLE void set_ip_port(const QString &ip, const QString &port);
    Q_INVOKABLE void set_duplex(bool full_duplex);
    Q_INVOKABLE void remove_connection();

    // A configuration the card started is still running.
    bool configuring() const { return configuring_ > 0; }

signals:
    void values_changed();
    void methods_changed();
    void error_changed();
    // A configuration the card started has ended (ok or not).
    void configured(bool ok);
    void removed();
    void link_changed();

protected:
    void on_shown() override;

private:
    void load_values();
    void configure(CommType type, const QString &port);
    QCoro::Task<> run_configuration(CommType type, QString port);
    QCoro::Task<> run_removal();
    void save();
    void set_error(const QString &text);

    QPointer<CommConnection> connection_;
    QPointer<ConnectionsTabPanel> owner_;
    int instance_number_;
    QString method_ = QStringLiteral("NONE");
    QStringList methods_;
    QString socket_ip_ = DEFAULT_IP;
    int socket_port_ = DEFAULT_PORT;
    bool initialised_ = false;
    QString error_text_;
    TransientStatus *note_;
    int configuring_ = 0;
    // Every configuration gets a number; only the newest one reports on the card.
    int configuration_serial_ = 0;
    hc::CallbackToken link_token_ = 0;
    hc::CallbackToken silent_token_ = 0;
};

void register_connection_setup();
