// Must not compile: a Linux header must not resolve through the third-party folder.
#include <sys/eventfd.h>
int Probe() { return eventfd(0, 0); }
