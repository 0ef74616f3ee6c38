#include "wireguard/dns_servers/mac/setMacDNSServers.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <sstream>

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/HostState.h"
#include "wireguard/utils/SendMessage.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace dns_servers {
namespace {

bool IsAddress(const std::string& text) {
  unsigned char parsed[16];
  return inet_pton(AF_INET, text.c_str(), parsed) == 1 || inet_pton(AF_INET6, text.c_str(), parsed) == 1;
}

// Runs `networksetup -setdnsservers SERVICE SERVERS...`; a failure reads "<what>: <error>\nOutput: <output>".
base::Result<void> SetOnService(const std::string& service, const std::vector<std::string>& servers, const char* what) {
  exec::Argv argv = {"networksetup", "-setdnsservers", service};
  argv.insert(argv.end(), servers.begin(), servers.end());
  const exec::Outcome o = exec::RunCapture(argv);
  if (o.failure) return base::Fail(fmt::format("{}: {}\nOutput: {}", what, o.failure->Message(), o.out + o.err));
  return {};
}

// The service is left as it is, and the user is told which one and why (the log has the cause too).
base::Error LeftUnchanged(const std::string& service, const char* why, const base::Error& cause) {
  const std::string text = fmt::format("DNS of {} not changed: its own servers could not be {}", base::Quote(service), why);
  base::Logf("{}: {}", text, cause.Message());
  utils::SendMessage("from mac: " + text);
  return base::Error::Wrap(text + ": ", cause);
}

// Keeps what the service has, unless the record has it already, and what is about to be set (so
// that a crash right after the change still finds it). Returns what the service has now; a failure
// means the service must not be changed: nothing could give it back.
base::Result<std::vector<std::string>> RecordBeforeChange(const std::string& service,
                                                          const std::vector<std::string>& servers) {
  auto had = CurrentDnsServers(service);
  if (!had) return base::Fail(LeftUnchanged(service, "read", had.error()));
  auto recorded = utils::ChangeHostState([&](utils::HostState& state) {
    utils::RecordedService* entry = state.Service(service);
    if (!entry->dnsHad) entry->dnsHad = *had;
    entry->dnsSet = servers;
  });
  if (!recorded) return base::Fail(LeftUnchanged(service, "recorded", recorded.error()));
  return had;
}

// A change that failed left the service as it was: that is what a restore must find.
void RecordUnchanged(const std::string& service, const std::vector<std::string>& current) {
  (void)utils::ChangeHostState([&](utils::HostState& state) { state.Service(service)->dnsSet = current; });
}

// Gives one service its list back; done with it also when the user has changed it since.
base::Result<void> GiveBack(const utils::RecordedService& recorded) {
  auto current = CurrentDnsServers(recorded.name);
  if (!current) return base::Fail(current.error());
  if (*current != recorded.dnsSet) {
    base::Logf("DNS of {} left as it is: changed since it was set", base::Quote(recorded.name));
    return {};
  }
  const std::vector<std::string>& had = *recorded.dnsHad;
  if (auto r = SetOnService(recorded.name, had.empty() ? std::vector<std::string>{"empty"} : had,
                            "failed to reset DNS");
      !r) {
    return base::Fail(r.error());
  }
  base::Logf("DNS of {} given back: {}", base::Quote(recorded.name), base::FormatList(had));
  return {};
}

}  // namespace

base::Result<std::vector<std::string>> CurrentDnsServers(const std::string& service) {
  const exec::Outcome o = exec::RunCapture({"networksetup", "-getdnsservers", service});
  if (o.failure) {
    return base::Fail(fmt::format("failed to read DNS of {}: {}\nOutput: {}", base::Quote(service),
                                  o.failure->Message(), o.out + o.err));
  }
  std::vector<std::string> servers;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (IsAddress(line)) servers.push_back(line);
  }
  return servers;
}

base::Result<void> SetMacDNSServers(const std::string& defaultInterfaceName, const std::vector<std::string>& dnsServers,
                                    const std::function<void()>& recorded) {
  if (dnsServers.empty()) {
    base::Log("No DNS servers provided, skipping DNS setup.");
    return {};
  }
  auto service = utils::MapInterfaceToService(defaultInterfaceName);
  if (!service) return base::Fail(base::Error::Wrap("failed to map interface to service: ", service.error()));
  const auto before = RecordBeforeChange(*service, dnsServers);
  if (!before) return base::Fail(before.error());
  if (recorded) recorded();
  if (auto r = SetOnService(*service, dnsServers, "failed to set DNS"); !r) {
    RecordUnchanged(*service, *before);
    return r;
  }
  base::Logf("DNS successfully set globally: {}", defaultInterfaceName);
  utils::SendMessage("from mac: DNS successfully set globally");
  return {};
}

std::optional<base::Result<void>> GiveBackDnsServers() {
  return utils::GiveBackRecorded({
      .held = [](const utils::RecordedService& s) { return s.dnsHad.has_value(); },
      .giveBack = GiveBack,
      .drop = [](utils::RecordedService& s) { s.dnsHad.reset(); },
  });
}

base::Result<void> ResetDnsServers(const std::string& defaultInterfaceName) {
  const auto given = GiveBackDnsServers();
  if (!given) {
    base::Log("DNS left as it is: nothing recorded to give back");
    return {};
  }
  if (!*given) return *given;
  base::Logf("DNS successfully reset for interface: {}", defaultInterfaceName);
  return {};
}

}  // namespace dns_servers
