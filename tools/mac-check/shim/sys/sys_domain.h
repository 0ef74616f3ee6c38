// SHIM for the Mac compile check only: the macOS SDK has <sys/sys_domain.h>, the open-source libc
// header bundle does not. The values are those documented in the SDK's header (xnu bsd/sys/sys_domain.h).
#pragma once
#include <sys/types.h>

#define SYSPROTO_EVENT 1
#define SYSPROTO_CONTROL 2
#define AF_SYS_CONTROL 2
