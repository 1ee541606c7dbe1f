#pragma once
// One bounded HTTP exchange with the maker's servers (the update server, the task tracker).
//
// Credentials travel only over https, or to this machine (a loopback address): any other plain
// http address is refused before anything is sent. A redirect is followed only to the same
// scheme, host and port, so a login never reaches another host. Every exchange has a time bound
// and a body limit; a reply past either is cut off and reported, never kept half.
#include "HC_Core/async_tools.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace web_request {

inline constexpr qint64 DEFAULT_BODY_LIMIT = 1 << 20;

struct Request {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 body_limit = DEFAULT_BODY_LIMIT;
    std::chrono::milliseconds timeout{30000};
};

struct Reply {
    // The HTTP status, 0 when no answer came.
    int status = 0;
    QByteArray body;
    // Why the exchange failed (time-out, refused address, connection error, oversize body);
    // empty when an answer came, whatever its status. Never holds a credential.
    QString error;
    bool answered() const { return error.isEmpty(); }
};

// Why a request to this address must not carry credentials, or nothing when it may.
std::optional<QString> refuse_address(const QUrl &url);

// "Basic <base64 of user:password>".
QByteArray basic_authorization(const QString &user, const QString &password);
QByteArray bearer_authorization(const QString &token);

// Sends the request and waits for its answer within its bound, or until `cancel`.
QCoro::Task<Reply> send(Request request, hc::CancellationToken cancel = {});

// base + "/" + path, with exactly one slash between them.
QUrl join(const QString &base, const QString &path);

} // namespace web_request
