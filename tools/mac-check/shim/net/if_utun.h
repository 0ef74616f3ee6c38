// SHIM for the Mac compile check only: the macOS SDK has <net/if_utun.h>, the open-source libc
// header bundle does not. The values are those documented in the SDK's header (xnu bsd/net/if_utun.h).
#pragma once
#include <sys/types.h>

#define UTUN_CONTROL_NAME "com.apple.net.utun_control"
#define UTUN_OPT_FLAGS 1
#define UTUN_OPT_IFNAME 2
