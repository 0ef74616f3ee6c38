// The Linux twin of the peer check against real loopback connections and real processes: the
// program and uid of the one process holding the client's socket decide, and a socket that
// another process holds, or comes to hold, is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Executable.h"
#include "platform/peer/PeerCheck.h"
#include "support/PassDescriptor.h"
#include "support/TempDir.h"

namespace {

constexpr uid_t kNobody = 65534;

// A loopback TCP connection: the client's end, the server's end and the server's view of it.
struct Connection {
  int client = -1;
  int server = -1;
  peer::Endpoints endpoints;

  Connection() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    auto seen = peer::EndpointsOf(server);
    EXPECT_TRUE(seen) << seen.error().Message();
    if (seen) endpoints = *seen;
  }
  ~Connection() {
    DropClient();
    ::close(server);
  }
  void DropClient() {
    if (client >= 0) ::close(client);
    client = -1;
  }
};

// A child process, killed and reaped with the object.
struct Child {
  pid_t pid = -1;
  int control = -1;  // the test's end of a socket pair to the child, when it has one
  ~Child() {
    if (control >= 0) ::close(control);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A child of this process that only waits to be killed, holding every descriptor the test has.
void ForkIdle(Child& child) {
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::pause();
    ::_exit(0);
  }
}

// Runs argv with the client's socket as descriptor 3 and as `uid`; returns once the program runs
// (the close-on-exec pipe ends at the exec).
void Spawn(Child& child, int socket, const std::vector<std::string>& argv, uid_t uid) {
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(ready[0]);
    if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) ::_exit(126);
    if (::dup2(socket, 3) != 3) ::_exit(126);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  char ignored;
  ASSERT_EQ(::read(ready[0], &ignored, 1), 0);
  ::close(ready[0]);
}

// A forked copy of this program that takes a descriptor over SCM_RIGHTS, answers with one byte
// once it holds it, and keeps it until the test's end of the pair closes. Forked before the
// connection exists, so it holds nothing else of it.
void StartReceiver(Child& child) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  child.pid = ::fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(pair[0]);
    if (testsupport::ReceiveDescriptor(pair[1]) < 0) ::_exit(1);
    if (::write(pair[1], "k", 1) != 1) ::_exit(1);
    char byte;
    while (::read(pair[1], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(pair[1]);
  child.control = pair[0];
}

// Hands the client's socket to the receiver and drops this process's copy.
void HandOver(Connection& connection, Child& receiver) {
  ASSERT_TRUE(testsupport::SendDescriptor(receiver.control, connection.client));
  char ack;
  ASSERT_EQ(::read(receiver.control, &ack, 1), 1);
  connection.DropClient();
}

peer::Policy ThisProgram() {
  auto self = base::ExecutablePath();
  EXPECT_TRUE(self);
  return {.programs = {self->string()}, .uid = ::geteuid()};
}

TEST(LinuxPeerCheck, TheProgramAndTheUidOfTheHolderDecide) {
  testsupport::TempDir dir;
  const std::string sleep = std::filesystem::canonical("/usr/bin/sleep").string();
  const std::string copy = (dir.Path() / "sleep").string();
  std::filesystem::copy_file(sleep, copy);
  const std::string tail = std::filesystem::canonical("/usr/bin/tail").string();
  const struct {
    const char* name;
    std::vector<std::string> programs;
    std::vector<std::string> argv;
    uid_t uid;
    bool allowed;
    const char* reason;
  } cases[] = {
      {"the client program", {sleep}, {sleep, "60"}, 0, true, ""},
      {"one of several client programs", {tail, sleep}, {sleep, "60"}, 0, true, ""},
      {"a copy of it elsewhere", {sleep}, {copy, "60"}, 0, false, "not a client program"},
      {"another program", {sleep}, {tail, "-f", "/dev/null"}, 0, false, "not a client program"},
      {"another uid", {sleep}, {sleep, "60"}, kNobody, false, "runs as uid 65534 (socket of uid 0), not uid 0"},
  };
  for (const auto& c : cases) {
    Connection connection;
    Child holder;
    Spawn(holder, connection.client, c.argv, c.uid);
    connection.DropClient();
    const auto verdict = peer::Check(connection.endpoints, {.programs = c.programs, .uid = 0});
    EXPECT_EQ(verdict.allowed, c.allowed) << c.name << ": " << verdict.reason;
    EXPECT_EQ(verdict.reason, c.reason) << c.name;
    EXPECT_EQ(verdict.owner.pid, holder.pid) << c.name;
    EXPECT_EQ(verdict.peer, "PID " + std::to_string(holder.pid) + " " + c.argv[0]) << c.name;
  }
}

TEST(LinuxPeerCheck, ASocketNoProcessOrSeveralHoldIsRefused) {
  Connection closed;
  closed.DropClient();
  auto verdict = peer::Check(closed.endpoints, ThisProgram());
  EXPECT_FALSE(verdict.allowed);
  EXPECT_TRUE(verdict.reason.starts_with("could not look: ")) << verdict.reason;

  peer::Endpoints nowhere = closed.endpoints;
  reinterpret_cast<sockaddr_in&>(nowhere.client).sin_port = htons(1);
  verdict = peer::Check(nowhere, ThisProgram());
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.reason, "could not look: sock_diag: no such file or directory");

  // Kept by a child after fork: two processes hold it, both this very program.
  Connection shared;
  Child forked;
  ASSERT_NO_FATAL_FAILURE(ForkIdle(forked));
  verdict = peer::Check(shared.endpoints, ThisProgram());
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.reason, "could not look: 2 processes hold the client's socket: [" + std::to_string(::getpid()) +
                                " " + std::to_string(forked.pid) + "]");
}

TEST(LinuxPeerCheck, TheCheckedOwnerIsLookedForAgain) {
  Connection connection;
  const auto verdict = peer::Check(connection.endpoints, ThisProgram());
  ASSERT_TRUE(verdict.allowed) << verdict.reason;
  EXPECT_EQ(verdict.owner.pid, ::getpid());
  auto same = peer::SameOwner(connection.endpoints, verdict.owner);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_TRUE(*same);

  {
    // Kept after fork and used there: the child holds it too.
    Child forked;
    ASSERT_NO_FATAL_FAILURE(ForkIdle(forked));
    EXPECT_FALSE(peer::SameOwner(connection.endpoints, verdict.owner));
  }
  same = peer::SameOwner(connection.endpoints, verdict.owner);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_TRUE(*same);

  // Passed to another process over SCM_RIGHTS: the same program, but not the process checked.
  Child receiver;
  StartReceiver(receiver);
  HandOver(connection, receiver);
  same = peer::SameOwner(connection.endpoints, verdict.owner);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_FALSE(*same);
}

TEST(LinuxPeerCheck, AnOwnerReplacedBetweenTheLookAndTheCheckIsRefused) {
  Child receiver;
  StartReceiver(receiver);
  Connection connection;
  const auto looked = peer::LookUpOwner(connection.endpoints);
  ASSERT_TRUE(looked) << looked.error().Message();
  EXPECT_EQ(looked->pid, ::getpid());
  HandOver(connection, receiver);
  // The process looked at is still the client program, but no longer holds the socket.
  const auto verdict = peer::Verify(connection.endpoints, *looked, ThisProgram());
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.reason, "the socket's owner changed during the check, to PID " + std::to_string(receiver.pid));
}

// orvo-helper's callers: uid as taken at connect, root or the UI's user, then the program that the
// connecting process runs when it is checked (so one that connects and then execs elsewhere runs
// that other program).
TEST(LinuxPeerCheck, ALocalCallerMustBeRootOrTheUisUserAndRunAClientProgram) {
  constexpr uid_t kUiUser = 1000;
  const std::string sleep = std::filesystem::canonical("/usr/bin/sleep").string();
  const struct {
    const char* name;
    uid_t uid;
    const char* program;  // run after connecting; none: stays this test program
    bool allowed;
    const char* reason;
  } cases[] = {
      {"root", 0, nullptr, true, ""},
      {"the UI's user", kUiUser, nullptr, true, ""},
      {"another user", kNobody, nullptr, false, "runs as uid 65534, neither root nor uid 1000"},
      {"another program", 0, sleep.c_str(), false, "not a client program"},
  };
  // An abstract address: no file, so any uid may connect.
  sockaddr_un address{.sun_family = AF_UNIX};
  const std::string name = "orvo-peer-test-" + std::to_string(::getpid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  for (const auto& c : cases) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    Child caller;
    caller.pid = ::fork();
    ASSERT_GE(caller.pid, 0);
    if (caller.pid == 0) {
      if (c.uid != 0 && (::setresgid(c.uid, c.uid, c.uid) != 0 || ::setresuid(c.uid, c.uid, c.uid) != 0)) ::_exit(126);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(126);
      if (c.program != nullptr) ::execl(c.program, c.program, "60", nullptr);
      (void)::write(ready[1], "k", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char ignored;
    (void)::read(ready[0], &ignored, 1);  // a byte, or the end at the exec
    ::close(ready[0]);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    auto policy = ThisProgram();
    policy.uid = kUiUser;
    const auto verdict = peer::CheckLocalCaller(connection, policy);
    ::close(connection);
    EXPECT_EQ(verdict.allowed, c.allowed) << c.name << ": " << verdict.reason;
    EXPECT_EQ(verdict.reason, c.reason) << c.name;
    EXPECT_TRUE(verdict.peer.starts_with("PID " + std::to_string(caller.pid) + " ")) << c.name << ": " << verdict.peer;
  }
  ::close(listener);
}

}  // namespace
