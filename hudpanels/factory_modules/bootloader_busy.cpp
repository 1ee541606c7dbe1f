/*
 * Logs the failures that the panels' detached tasks let through, using one logger fetched on first
 * use.
 */
#include "hudpanels/factory_modules/bootloader_busy.h"

#include "hc_logging.h"

namespace bootloader_panels {

void log_action_failure(const char *panel, const std::string &what)
{
    static const auto logger = getLogger("hudpanels.factory_modules");
    logger->error("{}: an action failed: {}", panel, what);
}

} // namespace bootloader_panels
