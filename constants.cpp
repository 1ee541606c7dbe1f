/*
 * Turns the two build-time macros into the strings constants.h declares.
 */
#include "constants.h"

namespace constants {

const char URL[] = HC_MAKER_URL;
const char SUPPORT_EMAIL[] = HC_SUPPORT_EMAIL;

} // namespace constants
