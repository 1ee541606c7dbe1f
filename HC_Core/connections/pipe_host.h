#pragma once
// The listening end of a pipe between the station's two processes: a local server with a
// random name that only this user can reach, which accepts exactly one client, and only one that
// presents the one-time token first. The name and the token together are the pipe's reference,
// handed to the other process.
#include "HC_Core/async_tools.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

// A connecting client must present its token within this time.
inline constexpr std::chrono::milliseconds PIPE_TOKEN_TIMEOUT{2000};

struct PipeReference {
    QString name;
    QByteArray token;
    bool operator==(const PipeReference &) const = default;

    // [name, token as hexadecimal text]: what a set-connection answer carries.
    QVariantList to_params() const;
    static std::optional<PipeReference> from_params(const QVariantList &params);
    // "name:hex token", for a command line.
    QString to_string() const;
    static std::optional<PipeReference> from_string(const QString &text);
};

class PipeHost : public QObject {
    Q_OBJECT
public:
    // Nothing when the local server cannot listen (error says why).
    static std::unique_ptr<PipeHost> create(QString *error = nullptr);
    ~PipeHost() override;

    PipeReference reference() const { return reference_; }
    // The client that presented the token; null until one did, and after it was taken.
    std::unique_ptr<QLocalSocket> take_client();
    // True once a client has been accepted (taken or not): the pipe takes no other.
    bool accepted() const { return accepted_; }
    // Set when a client has been accepted.
    hc::AsyncEvent client_ready;

    std::chrono::milliseconds token_timeout = PIPE_TOKEN_TIMEOUT;

private:
    PipeHost(std::unique_ptr<QLocalServer> server, PipeReference reference);
    void on_new_connection();
    void check_token(QLocalSocket *candidate);

    std::unique_ptr<QLocalServer> server_;
    PipeReference reference_;
    std::unique_ptr<QLocalSocket> client_;
    bool accepted_ = false;
};
