#pragma once
// Qt texts go into log lines as they are: log->warn("port {}", port_name).
#include <QByteArray>
#include <QString>
#include <fmt/format.h>

#include <string_view>

template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const QString &text, Context &ctx) const
    {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), size_t(utf8.size())), ctx);
    }
};
