// SHIM for the Mac compile check only: the macOS SDK has the Security framework's headers, the
// open-source libc header bundle does not. Only the declarations the product uses, with the
// signatures and values of Apple's documentation (SecBase.h, CSCommon.h, SecCode.h,
// SecStaticCode.h, SecRequirement.h).
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __SecCode* SecCodeRef;
typedef const struct __SecCode* SecStaticCodeRef;
typedef struct __SecRequirement* SecRequirementRef;
typedef uint32_t SecCSFlags;

enum { errSecSuccess = 0 };
enum { kSecCSDefaultFlags = 0, kSecCSSigningInformation = 1 << 1, kSecCSDynamicInformation = 1 << 3 };
enum { kSecCSNoNetworkAccess = 1 << 29 };
enum { kSecCodeStatusValid = 0x1, kSecCodeStatusDebugged = 0x10000000 };
enum { kSecCodeSignatureRuntime = 0x10000 };

extern const CFStringRef kSecGuestAttributeAudit;
extern const CFStringRef kSecCodeInfoIdentifier;
extern const CFStringRef kSecCodeInfoTeamIdentifier;
extern const CFStringRef kSecCodeInfoFlags;
extern const CFStringRef kSecCodeInfoStatus;
extern const CFStringRef kSecCodeInfoEntitlementsDict;

CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
OSStatus SecCodeCopyGuestWithAttributes(SecCodeRef host, CFDictionaryRef attributes, SecCSFlags flags,
                                        SecCodeRef* guest);
OSStatus SecCodeCheckValidity(SecCodeRef code, SecCSFlags flags, SecRequirementRef requirement);
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags, CFDictionaryRef* information);
OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags, SecRequirementRef* requirement);

#ifdef __cplusplus
}
#endif
