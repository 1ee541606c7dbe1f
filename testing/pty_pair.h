#pragma once
// A pseudo-terminal pair standing in for a serial port and the device at its far end.
#include <QString>
#include <string>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_fd_ >= 0; }
    // Path of the slave side, which the code under test opens like a serial port.
    QString port_name() const { return QString::fromStdString(slave_name_); }
    // The device side.
    int device_fd() const { return master_fd_; }
    // The port side as this pair holds it open: its line settings are those the code under test
    // set on the port (baud rate, parity, ...).
    int line_fd() const { return slave_fd_; }
    // Closes the device side, as when a cable is pulled.
    void unplug();
    // Reads what the code under test wrote, waiting at most timeout_ms for the first byte.
    std::string read_device(int timeout_ms = 1000, size_t max = 4096);
    bool write_device(const std::string &bytes);

private:
    int master_fd_ = -1;
    int slave_fd_ = -1; // kept open so the line stays up until the code under test opens it
    std::string slave_name_;
};
