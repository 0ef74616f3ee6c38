#include "unix-helper/Server.h"

int main() { return unixHelper::Main(); }
