#include "wireguard/ipv6_control/mac/ipv6_control.h"

#include <fmt/format.h>

#include <sstream>

#include "platform/base/GoFormat.h"
#include "platform/base/Log.h"
#include "platform/exec/Exec.h"
#include "wireguard/utils/SendMessage.h"
#include "wireguard/utils/macBSDtoNW.h"

namespace ipv6_control {
namespace {

// Runs `networksetup OPTION SERVICE ARGS...`; a failure reads "<what> <interface>: <error>\nOutput: <output>".
base::Result<void> RunOnService(const std::string& service, exec::Argv options, const std::string& interfaceName,
                                const char* what) {
  exec::Argv argv = {"networksetup", options.front(), service};
  argv.insert(argv.end(), options.begin() + 1, options.end());
  const exec::Outcome o = exec::RunCapture(argv);
  if (o.failure) {
    return base::Fail(fmt::format("{} {}: {}\nOutput: {}", what, interfaceName, o.failure->Message(), o.out + o.err));
  }
  return {};
}

base::Result<std::string> ServiceOf(const std::string& interfaceName) {
  auto service = utils::MapInterfaceToService(interfaceName);
  if (!service) return base::Fail(base::Error::Wrap("failed to map interface to service: ", service.error()));
  return *service;
}

// The networksetup options that give a service this setting.
exec::Argv OptionsFor(const utils::IPv6Setting& setting) {
  if (setting.mode == "off") return {"-setv6off"};
  if (setting.mode == "linklocal") return {"-setv6LinkLocal"};
  if (setting.mode == "manual") return {"-setv6manual", setting.address, setting.prefixLength, setting.router};
  return {"-setv6automatic"};
}

// The service is left as it is, and the user is told which one and why (the log has the cause too).
base::Error LeftOn(const std::string& service, const char* why, const base::Error& cause) {
  const std::string text =
      fmt::format("IPv6 of {} not switched off: its own setting could not be {}", base::Quote(service), why);
  base::Logf("{}: {}", text, cause.Message());
  utils::SendMessage("from mac: " + text);
  return base::Error::Wrap(text + ": ", cause);
}

// Keeps what the service has, unless the record has it already. A failure means the service must
// not be changed: nothing could give it back.
base::Result<void> RecordBeforeChange(const std::string& service) {
  auto had = CurrentIPv6(service);
  if (!had) return base::Fail(LeftOn(service, "read", had.error()));
  auto recorded = utils::ChangeHostState([&](utils::HostState& state) {
    utils::RecordedService* entry = state.Service(service);
    if (!entry->ipv6Had) entry->ipv6Had = *had;
  });
  if (!recorded) return base::Fail(LeftOn(service, "recorded", recorded.error()));
  return {};
}

base::Result<void> SwitchOff(const std::string& service, const std::string& interfaceName) {
  return RunOnService(service, {"-setv6off"}, interfaceName, "failed to disable IPv6 on");
}

// The other enabled services in use, with or without a router: they would carry IPv6 past the
// tunnel too.
std::vector<std::string> OtherServicesInUse(const std::string& service) {
  auto services = utils::ServicesInUse();
  if (!services) {
    base::Logf("services in use not found: {}", services.error().Message());
    return {};
  }
  std::vector<std::string> others;
  for (const auto& s : *services) {
    if (s.name != service) others.push_back(s.name);
  }
  return others;
}

base::Result<void> GiveBack(const utils::RecordedService& recorded) {
  auto current = CurrentIPv6(recorded.name);
  if (!current) return base::Fail(current.error());
  if (current->mode != "off") {
    base::Logf("IPv6 of {} left as it is: changed since it was switched off", base::Quote(recorded.name));
    return {};
  }
  if (auto r = RunOnService(recorded.name, OptionsFor(*recorded.ipv6Had), recorded.name, "failed to reset IPv6 on"); !r) {
    return r;
  }
  base::Logf("IPv6 of {} given back: {}", base::Quote(recorded.name), recorded.ipv6Had->mode);
  return {};
}

}  // namespace

base::Result<utils::IPv6Setting> CurrentIPv6(const std::string& service) {
  const exec::Outcome o = exec::RunCapture({"networksetup", "-getinfo", service});
  if (o.failure) {
    return base::Fail(fmt::format("failed to read IPv6 of {}: {}\nOutput: {}", base::Quote(service),
                                  o.failure->Message(), o.out + o.err));
  }
  utils::IPv6Setting setting;
  std::string modeText;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "IPv6") modeText = value;
    else if (key == "IPv6 IP address") setting.address = value;
    else if (key == "IPv6 Prefix Length") setting.prefixLength = value;
    else if (key == "IPv6 Router") setting.router = value;
  }
  if (modeText == "Automatic") setting.mode = "automatic";
  else if (modeText == "Off") setting.mode = "off";
  else if (modeText.starts_with("Link")) setting.mode = "linklocal";
  else if (modeText == "Manual") setting.mode = "manual";
  else return base::Fail(fmt::format("unknown IPv6 setting of {}: {}", base::Quote(service), base::Quote(modeText)));

  if (setting.mode != "manual") return utils::IPv6Setting{.mode = setting.mode};
  if (setting.address.empty() || setting.router.empty()) {
    return base::Fail(fmt::format("incomplete manual IPv6 setting of {}", base::Quote(service)));
  }
  if (setting.prefixLength.empty()) setting.prefixLength = "64";  // the usual length when none is shown
  return setting;
}

base::Result<void> BlockIPv6Traffic(const std::string& interfaceName, const std::function<void()>& recorded) {
  auto service = ServiceOf(interfaceName);
  if (!service) return base::Fail(service.error());
  // Each service is switched off only once its own setting is recorded.
  std::vector<std::string> othersRecorded;
  for (const auto& other : OtherServicesInUse(*service)) {
    if (RecordBeforeChange(other)) othersRecorded.push_back(other);
  }
  auto own = RecordBeforeChange(*service);
  if (recorded && (own || !othersRecorded.empty())) recorded();
  for (const auto& other : othersRecorded) {
    if (auto r = SwitchOff(other, interfaceName); !r) base::Log(r.error().Message());
  }
  if (!own) return own;
  if (auto r = SwitchOff(*service, interfaceName); !r) return r;
  base::Console(fmt::format("✅ IPv6 disabled on {}\n", interfaceName));
  return {};
}

std::optional<base::Result<void>> GiveBackIPv6() {
  return utils::GiveBackRecorded({
      .held = [](const utils::RecordedService& s) { return s.ipv6Had.has_value(); },
      .giveBack = GiveBack,
      .drop = [](utils::RecordedService& s) { s.ipv6Had.reset(); },
  });
}

base::Result<void> ResetIPv6Traffic(const std::string& interfaceName) {
  const auto given = GiveBackIPv6();
  if (!given) {
    base::Log("IPv6 left as it is: nothing recorded to give back");
    return {};
  }
  if (!*given) return *given;
  base::Console(fmt::format("🔄 IPv6 given back on {}\n", interfaceName));
  return {};
}

}  // namespace ipv6_control
