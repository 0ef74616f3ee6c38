#pragma once
// Build-time settings of the control channel's peer check, from the CMake options of
// cmake/PeerCheck.cmake. Validated by the service at start (peer::ConfiguredPolicy).
#include <string_view>

#include "config/PeerCheckSettings.h"

namespace config {

// Whether the service checks the process behind each control connection. Always on a Mac.
inline constexpr bool PeerCheck = ORVO_PEER_CHECK_ON;
#ifdef __APPLE__
static_assert(PeerCheck, "the Mac build always checks the control channel's peer");
#endif

// Linux twin: the client programs (absolute paths, ';'-separated) and the uid they must run as.
inline constexpr std::string_view PeerPrograms = ORVO_PEER_PROGRAMS;
inline constexpr std::string_view PeerUid = ORVO_PEER_UID;

// macOS: the desktop UI's signing team, its bundle identifiers (';'-separated), the kind of its
// signing certificate ("developer-id"; "development" only in a development build) and whether it
// must run as the user at the console.
inline constexpr std::string_view UITeamID = ORVO_UI_TEAM_ID;
inline constexpr std::string_view UIBundleIDs = ORVO_UI_BUNDLE_IDS;
inline constexpr std::string_view UICertificate = ORVO_UI_CERTIFICATE;
inline constexpr bool UIConsoleUser = ORVO_UI_CONSOLE_USER;

}  // namespace config
