// Must not compile for the Mac: it has no SOCK_CLOEXEC.
#include <sys/socket.h>
int Probe() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
