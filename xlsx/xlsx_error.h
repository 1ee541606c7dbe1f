#pragma once
// The one failure every workbook operation raises: it names the file and, when one part of the
// package is at fault, that part, so an operator can tell which file is wrong and where.
#include <QString>

#include <stdexcept>

namespace xlsx {

class Error : public std::runtime_error {
public:
    // what() reads "<file>: <part>: <reason>", or "<file>: <reason>" without a part.
    Error(QString file, QString part, QString reason);

    const QString &file() const { return file_; }
    const QString &part() const { return part_; }
    const QString &reason() const { return reason_; }

private:
    QString file_;
    QString part_;
    QString reason_;
};

} // namespace xlsx
