#pragma once
// Records what a transport tells its callbacks: every connected state in turn, and the bytes that
// came in (with how many deliveries they came in).
#include "HC_Core/connections/connection_base.h"

#include <QByteArray>

#include <vector>

struct TransportWatcher {
    explicit TransportWatcher(ConnectionBase &c)
    {
        c.add_connected_callback([this](bool up) { states.push_back(up); });
        c.add_bytes_callback([this](const QByteArray &b) {
            bytes += b;
            ++chunks;
        });
    }
    std::vector<bool> states;
    QByteArray bytes;
    int chunks = 0;
};
