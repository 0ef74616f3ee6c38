#include <csignal>

#include "service/Service.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer gone mid-write gives EPIPE, never the end of the program
  return service::ServiceMain({argv, argv + argc});
}
