#pragma once
// The simulated bootloader at the far end of a pseudo-terminal: what the code under test writes
// to the port reaches the bus, and the boards' answers come back on the line, each at its delay.
#include "pty_pair.h"
#include "simulated_bootloader.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

class PtyBootloaderDevice : public QObject {
public:
    PtyBootloaderDevice(SimulatedBootloaderBus &bus, PtyPair &pty);
    ~PtyBootloaderDevice() override;

    QByteArray received; // every byte that came from the port

private:
    void on_readable();

    SimulatedBootloaderBus &bus_;
    PtyPair &pty_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
