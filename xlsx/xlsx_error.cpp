/*
 * Composes the what() text and keeps file, part and reason separately for the accessors.
 */
#include "xlsx/xlsx_error.h"

namespace xlsx {
namespace {

std::string compose(const QString &file, const QString &part, const QString &reason)
{
    QString text = file;
    if (!part.isEmpty())
        text += QStringLiteral(": ") + part;
    text += QStringLiteral(": ") + reason;
    return text.toStdString();
}

} // namespace

// The base class is initialised first, so compose() reads the strings before they are moved from.
Error::Error(QString file, QString part, QString reason)
    : std::runtime_error(compose(file, part, reason)), file_(std::move(file)), part_(std::move(part)),
      reason_(std::move(reason))
{
}

} // namespace xlsx
