#include <string>
#include <vector>

#include "watchdog/Program.h"

int main(int argc, char** argv) { return watchdog::WatchdogMain(std::vector<std::string>(argv, argv + argc)); }
