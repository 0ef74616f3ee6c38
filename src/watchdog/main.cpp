#include <csignal>
#include <string>
#include <vector>

#include "watchdog/Program.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write gives EPIPE, never the end of the program
  return watchdog::WatchdogMain(std::vector<std::string>(argv, argv + argc));
}
