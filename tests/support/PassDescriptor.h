#pragma once
// Passing a descriptor to another process over a Unix socket (SCM_RIGHTS), for tests of what a
// passed descriptor may do.

namespace testsupport {

// Sends fd with one byte of data over the Unix socket `over`; false on failure.
bool SendDescriptor(int over, int fd);
// The descriptor that came with the next byte on `over`; -1 on failure.
int ReceiveDescriptor(int over);

}  // namespace testsupport
