#include "wireguard/utils/getServerLatency.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/Channel.h"
#include "platform/base/Descriptors.h"
#include "platform/base/Log.h"
#include "platform/base/Thread.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/Settings.h"
#include "wireguard/utils/getServerLatency_url.h"

namespace utils {
namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kConnectLimit = 2s;
constexpr std::chrono::nanoseconds kNoAnswer = 3600s;

std::int64_t Milliseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool IsIPAddress(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Non-blocking, so that the limit holds.
bool ConnectNonBlocking(int fd, const addrinfo& to, std::chrono::milliseconds limit) {
  if (connect(fd, to.ai_addr, to.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// A TCP connect to "address:port" joined as plain text: a host part holding a colon (an IPv6
// literal without brackets) is not an address, so such a connect fails.
bool ConnectWithin(const std::string& address, const char* port, std::chrono::milliseconds limit) {
  if (address.find(':') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), port, &hints, &found) != 0) return false;
  bool connected = false;
  const int fd = base::OpenSocket(found->ai_family, SOCK_STREAM, 0);
  if (fd >= 0) {
    connected = base::SetNonBlocking(fd) && ConnectNonBlocking(fd, *found, limit);
    close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

// One probe: a URL gets one HEAD request, a plain address up to three ping rounds.
PingResponse ProbeAddress(const std::string& address) {
  if (isValidURL(address)) {
    auto latency = GetLatency_URL(address + ":4000");
    if (!latency) {
      base::Logf("Error pinging URL {}: {}", address, latency.error().Message());
      return {address, 0, false};
    }
    return {address, Milliseconds(*latency), true};
  }
  base::Logf("Pinging Server: {}", address);
  PingResult result;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = PingServer_linux(address);
    if (result.Received) break;
    base::Logf("Retrying ping for {} ({}/3)\n", address, attempt);
  }
  return {address, Milliseconds(result.Latency), result.Received};
}

}  // namespace

bool isValidURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (unsigned char c : text.substr(0, colon)) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;  // an opaque URI has no host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty();
}

PingResult PingServer_linux(const std::string& address) {
  const auto start = std::chrono::steady_clock::now();
  if (exec::Run({"ping", "-c", "1", "-W", "2", address})) {
    return {address, std::chrono::steady_clock::now() - start, true};
  }
  const auto fallbackStart = std::chrono::steady_clock::now();
  if (ConnectWithin(address, "51820", kConnectLimit)) {
    return {address, std::chrono::steady_clock::now() - fallbackStart, true};
  }
  if (ConnectWithin(address, "443", kConnectLimit)) {
    return {address, std::chrono::steady_clock::now() - fallbackStart, true};
  }
  return {address, kNoAnswer, false};
}

std::vector<PingResponse> GetAllServersWithLatency(const std::vector<std::string>& servers) {
  std::set<std::string> addresses;
  for (const auto& entry : servers) {
    if (IsIPAddress(entry) || isValidURL(entry)) addresses.insert(entry);
    else base::Logf("Invalid IP or URLaddress: {}\n", entry);
  }

  std::mutex samplesMutex;
  std::map<std::string, std::vector<std::int64_t>> samples;
  base::Channel<PingResponse> results(servers.empty() ? 1 : servers.size());
  {
    std::vector<base::Thread> probes;
    for (const auto& address : addresses) {
      probes.emplace_back([&, address] {
        PingResponse response = ProbeAddress(address);
        if (response.Received) {
          std::lock_guard lock(samplesMutex);
          samples[address].push_back(response.Latency);
        }
        results.Put(std::move(response));
      });
    }
    base::Thread closer([&probes, &results] {
      for (auto& p : probes) p.join();
      results.Close();
    });
    while (auto r = results.Take()) {
      base::Logf("Server: {} | Latency: {} ms | Received: {}\n", r->Host, r->Latency, r->Received);
    }
  }

  std::vector<PingResponse> answered;
  std::lock_guard lock(SettingsMutex);
  for (const auto& [address, list] : samples) {
    std::int64_t sum = 0;
    for (auto ms : list) sum += ms;
    const std::int64_t average = sum / static_cast<std::int64_t>(list.size());
    answered.push_back({address, average, true});
    if (std::chrono::milliseconds(average) < FastestLatencyGlobal) {
      FastestLatencyGlobal = std::chrono::milliseconds(average);
      FastestServerGlobal = address;
    }
  }
  base::Logf("🚀 Fastest Server: {} | Avg Latency: {} ms\n", FastestServerGlobal, Milliseconds(FastestLatencyGlobal));
  return answered;
}

std::string EncodePingResponses(const std::vector<PingResponse>& responses) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : responses) {
    nlohmann::ordered_json item;
    item["Host"] = r.Host;
    item["Latency"] = r.Latency;
    item["Received"] = r.Received;
    list.push_back(std::move(item));
  }
  return json::Encode(list);
}

}  // namespace utils
