#pragma once
// Tests and fuzzers do not run from the program's folder, so they load the codec library this
// build made (build/HC_Core/hs1_drivers/lib/... or the sanitizer build's copy). Call before the
// first frame is encoded or decoded; calling it again is harmless.
#include "HC_Core/zvl_packet_functions.h"

const char *built_codec_library();

inline void use_built_codec_library()
{
    static const bool done = zvl_packet_functions::set_library_path(QString::fromUtf8(built_codec_library()));
    (void)done;
}
