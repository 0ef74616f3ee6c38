#pragma once
// Build-time settings of the peer checks, the control channel's and orvo-helper's socket's, from the
// CMake options of cmake/PeerCheck.cmake; config::PeerPolicy makes them the one policy of both, and
// the service and orvo-helper do not start on settings it finds invalid.
#include <string_view>

#include "config/PeerCheckSettings.h"

namespace config {

// Whether the service checks the process behind each control connection and orvo-helper the
// caller of each command. Always on a Mac.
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
