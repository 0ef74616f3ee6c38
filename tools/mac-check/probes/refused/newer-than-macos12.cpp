// Must not compile for macOS 12: floating-point to_chars is in the Mac's libc++ from macOS 13.4.
#include <charconv>
int Probe(char* out) { return static_cast<int>(std::to_chars(out, out + 32, 1.5).ptr - out); }
