#pragma once
// The kinds of firmware update bundle, and the name prefix that marks each on the update server.
#include <QString>

#include <array>
#include <optional>

enum class SoftwareTypes : int {
    HM_SOFTWARE_UPDATE = 1, // second line
    HV_SOFTWARE_UPDATE = 2, // first line
    MA_SOFTWARE_UPDATE = 3, // master arm
    HX_SOFTWARE_UPDATE = 4, // third line: no updates offered
};

namespace software_types {

inline constexpr std::array<SoftwareTypes, 4> ALL{SoftwareTypes::HM_SOFTWARE_UPDATE, SoftwareTypes::HV_SOFTWARE_UPDATE,
                                                  SoftwareTypes::MA_SOFTWARE_UPDATE, SoftwareTypes::HX_SOFTWARE_UPDATE};

inline QString prefix(SoftwareTypes kind)
{
    switch (kind) {
    case SoftwareTypes::HM_SOFTWARE_UPDATE:
        return QStringLiteral("HM_Software_Update");
    case SoftwareTypes::HV_SOFTWARE_UPDATE:
        return QStringLiteral("HV_Software_Update");
    case SoftwareTypes::MA_SOFTWARE_UPDATE:
        return QStringLiteral("MA_Software_Update");
    case SoftwareTypes::HX_SOFTWARE_UPDATE:
        return QStringLiteral("HX_Software_Update");
    }
    return {};
}

// The kind whose prefix starts `name`, if any.
inline std::optional<SoftwareTypes> kind_of_name(const QString &name)
{
    for (SoftwareTypes kind : ALL)
        if (name.startsWith(prefix(kind)))
            return kind;
    return std::nullopt;
}

} // namespace software_types
