#pragma once
// The iC-MU calibration worker's link to its board: every send is handed to the GUI thread, where
// it leaves with the override flag and is pushed out of the send queue at once, unless the run was
// stopped meanwhile or the emergency stop holds the boards; received packets are read from the
// connection's buffer (safe from any thread) and decoded; sleeps wake at once on a stop.
#include "hudpanels/factory_modules/thread_with_kill.h"
#include "icmu/icmu_link.h"

#include <QObject>
#include <QString>

#include <functional>

class CommConnection;

class IcmuWorkerLink : public icmu::IcmuLink {
public:
    // `gui` is the GUI-thread object the sends and lines are queued to (it outlives the worker);
    // `print` shows a console line there.
    IcmuWorkerLink(QObject *gui, CommConnection *connection, std::function<void(const QString &)> print = {});

    // Set by the worker before its first step.
    void bind(const ThreadWithKill::Context *context, hc::CancellationToken token);
    const hc::CancellationToken &token() const { return token_; }
    QObject *gui() const { return gui_; }

    bool connected() const override { return connection_ != nullptr; }
    bool send(int device_id, int packet_id, const PacketValue &value) override;
    std::vector<commconnection_methods::TwinPacket> receive() override;
    void sleep(std::chrono::duration<double> duration) override;
    void check() override;
    void print(const std::string &line) override;
    // Runs fn on the GUI thread unless the run was stopped by then.
    void on_gui(std::function<void()> fn) const;

private:
    QObject *gui_;
    // The run ends before its connection goes (a change of connection ends it).
    CommConnection *connection_;
    std::function<void(const QString &)> print_;
    const ThreadWithKill::Context *context_ = nullptr;
    hc::CancellationToken token_;
};
