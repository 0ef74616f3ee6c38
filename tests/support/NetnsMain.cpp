// main() for tests that touch the fixed ports and absolute paths of the product: the process moves
// into fresh network and mount namespaces before any test runs, so each ctest case (one process per
// case) sees its own loopback and empty /Library, /var/run and /var/log.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "namespace fixture: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void MountTmpfs(const char* path) {
  mkdir(path, 0755);  // exists already on most hosts; /Library is made by scripts/bootstrap
  if (mount("tmpfs", path, "tmpfs", 0, "mode=0755") != 0) Die(path);
}

void LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) Die("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) Die("SIOCGIFFLAGS lo");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) Die("SIOCSIFFLAGS lo");
  close(fd);
}

// Every process in this network namespace was started by this test. One that outlived its test
// (a child in a process group of its own, as a faulty teardown leaves it) would run on after the
// test run: it is ended here.
void EndLeftoverProcesses() {
  struct stat own {};
  if (stat("/proc/self/ns/net", &own) != 0) return;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    struct stat other {};
    const std::string ns = std::string("/proc/") + entry->d_name + "/ns/net";
    if (stat(ns.c_str(), &other) == 0 && other.st_dev == own.st_dev && other.st_ino == own.st_ino) {
      kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  closedir(proc);
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) Die("unshare (the tests run as root)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("make / private");
  for (const char* path : {"/Library", "/var/run", "/var/log"}) MountTmpfs(path);
  LoopbackUp();
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  EndLeftoverProcesses();
  return status;
}
