#pragma once
// Build constants of the station: its version and the maker's two endpoints.

namespace constants {

// Shown in the window title, the about panel and crash reports; compared as a release number
// with the update server's version text.
inline constexpr char VERSION_NUMBER[] = "3.11.20";
inline constexpr char VERSION_TAG[] = "- b20260126 (Ubuntu Edition)";
// The lite edition looks for its own installers on the update server.
inline constexpr bool LITE_VERSION = false;

// Base address of the maker's web server; the task-tracker token fetch and the update requests
// append their paths to it. Set at build time (HC_MAKER_URL).
extern const char URL[];
// The support address shown in the about panel. Set at build time (HC_SUPPORT_EMAIL).
extern const char SUPPORT_EMAIL[];

} // namespace constants
