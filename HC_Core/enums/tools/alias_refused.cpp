// Must not compile: the build refuses an enumeration table in which two members share a value.
#include "HC_Core/enums/enum_table.h"

enum class Sample : int { FIRST = 1, SECOND = 2, ALIAS_OF_FIRST = 1 };

inline constexpr std::array<EnumEntry<Sample>, 3> Sample_members{{
    {"FIRST", Sample::FIRST},
    {"SECOND", Sample::SECOND},
    {"ALIAS_OF_FIRST", Sample::ALIAS_OF_FIRST},
}};
static_assert(require_no_aliases(Sample_members), "aliases not allowed in DuplicateFreeEnum");
