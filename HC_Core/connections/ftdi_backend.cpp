#include "HC_Core/connections/ftdi_backend.h"

#if !defined(__linux__) && !defined(_WIN32)
// No FTDI driver on this platform: FTDI links report that they cannot open.
std::unique_ptr<FtdiBackend> make_default_ftdi_backend() { return nullptr; }
#endif
