#pragma once
// The live bootloader client's errors. They are deliberately outside the std::exception tree: a
// handler written for general errors must not swallow a failed erase or write, so every caller
// that means to handle a bootloader failure names this family.
#include <QString>

#include <string>

class BootloaderException {
public:
    explicit BootloaderException(QString message) : message_(std::move(message)), text_(message_.toStdString()) {}
    virtual ~BootloaderException() = default;
    const QString &message() const { return message_; }
    const char *what() const noexcept { return text_.c_str(); }

private:
    QString message_;
    std::string text_;
};

// Nothing (or not enough) came back in time.
class BootloaderTimeoutException : public BootloaderException {
public:
    using BootloaderException::BootloaderException;
};
// The board refused the command.
class BootloaderNACKException : public BootloaderException {
public:
    using BootloaderException::BootloaderException;
};
// A byte that is neither ACK nor NACK where one of them was due.
class BootloaderUnexpectedResponseException : public BootloaderException {
public:
    using BootloaderException::BootloaderException;
};
// More than one board answered a selection: two boards share the id.
class BootloaderMultipleACKException : public BootloaderException {
public:
    using BootloaderException::BootloaderException;
};
