// Must not compile: std::jthread is an experimental library feature in Xcode 16's libc++.
#include <thread>
void Probe() { std::jthread t([] {}); }
