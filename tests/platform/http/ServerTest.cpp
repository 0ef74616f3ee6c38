// The HTTP server helper on loopback: limits on what a request may send and take, replies that
// reach a caller whole before the process could end, and descriptors closed on exec.
#include "platform/http/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/http/Client.h"

using namespace std::chrono_literals;

namespace {

class Served {
 public:
  explicit Served(http::Handler handler, http::ServerLimits limits = {}) {
    auto server = http::Server::Listen("127.0.0.1", 0, std::move(handler), limits);
    EXPECT_TRUE(server) << server.error().Message();
    server_ = std::move(*server);
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~Served() {
    server_->Stop();
    thread_.join();
  }
  unsigned short Port() const { return server_->Port(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// A raw connection, for what a well-behaved client would never send.
int Connect(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

void SendAll(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything until the server closes; gives up after the timeout.
std::string ReadToEnd(int fd, std::chrono::seconds timeout = 10s) {
  timeval tv{.tv_sec = static_cast<time_t>(timeout.count()), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

http::ServerReply Echo(const http::ServerRequest& r) {
  return {.status = 200, .body = r.method + " " + r.target + " " + std::to_string(r.body.size()) +
                                 " " +
                                 std::string(r.Header("x-probe").value_or("-"))};
}

TEST(HttpServer, PassesTheRequestAndSendsPlainText) {
  Served served(Echo);
  auto request = http::NewRequest("POST", served.Url("/p?q=1"), "hello");
  request->SetHeader("X-Probe", "v");
  const auto reply = http::Send(*request, {2s, 5s});
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->statusCode, 200);
  EXPECT_EQ(reply->body.value_or(""), "POST /p?q=1 5 v");

  const int fd = Connect(served.Port());
  SendAll(fd, "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  const std::string raw = ReadToEnd(fd);
  ::close(fd);
  EXPECT_NE(raw.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos) << raw;
}

TEST(HttpServer, ABodyOverTheCapIsRefusedWithoutReachingTheHandler) {
  Served served(Echo, {.maxBody = 16});
  auto at = http::NewRequest("POST", served.Url("/"), std::string(16, 'a'));
  const auto accepted = http::Send(*at, {2s, 5s});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->body.value_or(""), "POST / 16 -");
  auto over = http::NewRequest("POST", served.Url("/"), std::string(100000, 'a'));
  const auto refused = http::Send(*over, {2s, 5s});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode, 413);
  EXPECT_EQ(refused->body.value_or(""), "Request Entity Too Large\n");
}

TEST(HttpServer, MalformedAndOversizedHeadsAreRefused) {
  Served served(Echo, {.maxHeader = 1024});
  for (const auto& [request, status] : std::vector<std::pair<std::string, std::string>>{
           {"NOT HTTP\r\n\r\n", "HTTP/1.1 400 Bad Request"},
           {"GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'b') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"}}) {
    const int fd = Connect(served.Port());
    SendAll(fd, request);
    const std::string raw = ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(raw.substr(0, status.size()), status) << raw;
  }
}

// A caller that sends part of a request and stalls, or connects and says nothing, is dropped.
TEST(HttpServer, AStalledRequestIsDroppedAfterTheTimeLimit) {
  std::atomic<int> handled = 0;
  Served served(
      [&](const http::ServerRequest& r) {
        ++handled;
        return Echo(r);
      },
      {.readRequest = 300ms});
  for (const std::string& part : {std::string(), std::string("POST / HTTP/1.1\r\nHost: a\r\n"),
                                  std::string("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc")}) {
    const int fd = Connect(served.Port());
    if (!part.empty()) SendAll(fd, part);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadToEnd(fd), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    ::close(fd);
  }
  EXPECT_EQ(handled, 0);
}

// Idle callers cannot hold the door: at maxConnections the one that has waited longest without a
// request is dropped for the newcomer, whose request is served at once; the others wait on.
TEST(HttpServer, AtTheCapTheOldestIdleCallerMakesRoom) {
  Served served(Echo, {.readRequest = 20s, .maxConnections = 3});
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(Connect(served.Port()));
  std::this_thread::sleep_for(200ms);  // all three accepted, in this order
  const int newcomer = Connect(served.Port());
  SendAll(newcomer, "GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string reply = ReadToEnd(newcomer, 5s);
  EXPECT_NE(reply.find("GET /a 0 -"), std::string::npos) << reply;
  ::close(newcomer);
  // The oldest was closed (its end of stream is there to read), the other two still wait.
  for (int i = 0; i < 3; ++i) {
    pollfd caller{.fd = idle[i], .events = POLLIN, .revents = 0};
    EXPECT_EQ(::poll(&caller, 1, i == 0 ? 1000 : 0), i == 0 ? 1 : 0) << i;
  }
  char byte;
  EXPECT_EQ(::recv(idle[0], &byte, 1, MSG_DONTWAIT), 0);
  for (int fd : idle) ::close(fd);
}

// One request per connection: a second one on the same connection is never read.
TEST(HttpServer, EachConnectionCarriesOneRequest) {
  std::atomic<int> handled = 0;
  Served served([&](const http::ServerRequest& r) {
    ++handled;
    return Echo(r);
  });
  const int fd = Connect(served.Port());
  SendAll(fd, "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string reply = ReadToEnd(fd);
  ::close(fd);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_NE(reply.find("GET /1 0 -"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("GET /2"), std::string::npos) << reply;
  EXPECT_EQ(handled, 1);
}

// The action after a closing reply runs only once the caller has read it all and closed, so a
// reply that ends the process is not lost to a reset.
TEST(HttpServer, AfterCloseRunsOnceTheCallerHasTheWholeReply) {
  std::promise<void> ran;
  std::atomic<bool> ranEarly = false;
  std::atomic<bool> callerClosed = false;
  Served served([&](const http::ServerRequest&) {
    return http::ServerReply{.status = 200, .body = std::string(200000, 'z'), .afterClose = [&] {
                               ranEarly = !callerClosed;
                               ran.set_value();
                             }};
  });
  const int fd = Connect(served.Port());
  // Extra bytes after the request stay unread by the handler; closing over them would reset.
  SendAll(fd, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\nGARBAGE");
  std::this_thread::sleep_for(200ms);  // the reply waits in the buffers for a slow reader
  const std::string raw = ReadToEnd(fd);
  callerClosed = true;
  ::close(fd);
  EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(raw.size() - raw.find("\r\n\r\n") - 4, 200000u);
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ranEarly);
}

TEST(HttpServer, ListenFailsWithGoWordingAndDescriptorsCloseOnExec) {
  Served served(Echo);
  auto second = http::Server::Listen("127.0.0.1", served.Port(), Echo);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(),
            "listen tcp 127.0.0.1:" + std::to_string(served.Port()) + ": bind: address already in use");

  const int client = Connect(served.Port());
  SendAll(client, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  std::this_thread::sleep_for(200ms);
  // Every socket of this process other than the client's own is the server's.
  int serverSockets = 0;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd == client || ::fcntl(fd, F_GETFD) < 0) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) continue;
    ++serverSockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_GE(serverSockets, 2) << "the listener and the accepted connection";
  ::close(client);
}

}  // namespace
