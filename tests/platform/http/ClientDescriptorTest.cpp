// A request's socket is close-on-exec: a program started while a request is under way (by any means,
// not only platform/exec, which closes what it does not hand over) must not hold the connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/http/Client.h"
#include "support/HttpTestServer.h"

using namespace std::chrono_literals;

namespace {

// The descriptors of this process that are TCP connections to the given loopback port.
std::vector<int> ConnectionsTo(unsigned short port) {
  std::set<std::string> sockets;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
  }
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && sockets.contains(target.string())) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

}  // namespace

TEST(HttpClient, TheRequestsSocketIsCloseOnExec) {
  testsupport::HttpTestServer server;
  server.Script("GET", "/slow", {.status = 200, .body = "late", .delay = 2s});
  auto request = http::NewRequest("GET", "http://" + server.Address() + "/slow", "");
  ASSERT_TRUE(request.has_value());
  std::thread client([&] { EXPECT_TRUE(http::Send(*request, {2s, 20s}).has_value()); });
  ASSERT_TRUE(server.WaitForRequest("/slow", 10s).has_value());
  // The server holds its reply for 2 s: the client's connection is open now.
  const auto connections = ConnectionsTo(server.Port());
  std::vector<bool> closeOnExec;
  for (int fd : connections) closeOnExec.push_back((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  client.join();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(closeOnExec[0]);
}
