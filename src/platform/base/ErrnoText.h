#pragma once
#include <string>

namespace base {

// The system's reason for an error number, worded as Go's errors print it: "no such file or directory".
std::string ErrnoText(int err);

}  // namespace base
