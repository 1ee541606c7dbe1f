#pragma once
// The operator's say over an on-board computer's host key, shared by every panel that logs in to
// one (the mesh obstacle module, the update dialog). Before a login the panel checks the key:
// a known key passes; an unknown key becomes the question, showing the host and the key's
// SHA-256 fingerprint, and is trusted only when the operator confirms it (the fingerprint
// confirmed is the one shown: a server that offers another key by then is refused); a changed
// key is always refused and never written over. Nothing is trusted silently.
#include "HC_Core/update/onboard/ssh_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace onboard {

class HostKeyQuestion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool asking READ asking NOTIFY changed)
    Q_PROPERTY(QString host READ host NOTIFY changed)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY changed)
public:
    explicit HostKeyQuestion(QObject *parent = nullptr);

    bool asking() const { return asked_.has_value(); }
    QString host() const { return asked_ ? asked_->host : QString(); }
    QString fingerprint() const { return asked_ ? asked_->fingerprint : QString(); }

    // Empty when the key of the computer at `host` (port and known hosts from the settings) is
    // known. Otherwise the refusal to show, naming the host and the fingerprint; an unknown key
    // is then the question. `still_wanted` (when given) is asked once the answer is back: when it
    // says no (the panel moved on), nothing is asked.
    QCoro::Task<QString> check(QString host, std::function<bool()> still_wanted = {});
    // Trusts the key of the question; empty on success, else why not. The question ends either way.
    QCoro::Task<QString> confirm();
    // Ends the question without trusting; the text to show (empty when nothing was asked).
    QString refuse();

signals:
    void changed();

private:
    struct Asked {
        QString host;
        int port = 22;
        QString fingerprint;
    };
    std::optional<Asked> asked_;
};

} // namespace onboard
