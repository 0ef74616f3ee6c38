#include <csignal>

#include "unix-helper/Server.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write gives EPIPE, never the end of the program
  return unixHelper::Main();
}
