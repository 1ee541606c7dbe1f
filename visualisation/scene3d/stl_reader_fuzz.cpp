// Arbitrary bytes as an STL file: the reader may refuse them, and must never crash, read out of
// bounds or reserve memory from a count it has not checked.
#include "visualisation/scene3d/stl_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto result = scene3d::parse_stl(bytes, QStringLiteral("fuzz.stl"));
    // Either a whole mesh or an error, never both or neither.
    if (result.mesh.has_value() == !result.error.isEmpty())
        __builtin_trap();
    return 0;
}
