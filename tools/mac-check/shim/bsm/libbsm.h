// SHIM for the Mac compile check only: the macOS SDK has <bsm/libbsm.h>, the open-source libc
// header bundle does not. Only the audit-token readers the product uses, with the signatures of
// the SDK's header (OpenBSM's libbsm.h).
#pragma once
#include <mach/message.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

uid_t audit_token_to_euid(audit_token_t atoken);
pid_t audit_token_to_pid(audit_token_t atoken);
int audit_token_to_pidversion(audit_token_t atoken);

#ifdef __cplusplus
}
#endif
