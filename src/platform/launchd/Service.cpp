#include "platform/launchd/Service.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/base/Executable.h"
#include "platform/base/Log.h"
#include "platform/base/Stop.h"
#include "platform/base/TrimSpace.h"
#include "platform/base/TrustedPath.h"
#include "platform/base/WholeFile.h"
#include "platform/exec/Exec.h"
#include "platform/launchd/SwitchedOff.h"

namespace launchd {
namespace {

constexpr const char* kDaemonDirectory = "/Library/LaunchDaemons";
constexpr const char* kLogDirectory = "/var/log";

std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Bool(bool v) { return v ? "<true/>" : "<false/>"; }

// launchd reads a definition only from a file that root owns and nobody else may write; wheel is group 0.
constexpr mode_t kPlistMode = 0644;
constexpr uid_t kRoot = 0;
constexpr gid_t kWheel = 0;

// Runs launchctl with arguments; a failure carries what launchctl wrote and its exit status.
base::Result<void> Launchctl(const exec::Argv& arguments) {
  exec::Argv argv{"launchctl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const exec::Outcome outcome = exec::RunCapture(argv);
  if (!outcome.failure) return {};
  const std::string said(base::TrimSpace(outcome.err + outcome.out));
  return base::Fail(fmt::format("launchctl {}: {}{}", fmt::join(arguments, " "), said.empty() ? "" : said + ": ",
                                outcome.failure->Message()));
}

}  // namespace

bool Interactive() { return getppid() != 1; }

void Logger::Write(int priority, std::string_view message) const {
  if (!Interactive()) {
    syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
    return;
  }
  std::string line = base::Stamped(message) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errors_ != nullptr) {
    base::StopSource noWait;
    noWait.request_stop();
    errors_->Put(base::Error(std::strerror(errno)), noWait.get_token());
  }
}

void Logger::Info(std::string_view message) const { Write(LOG_INFO, message); }
void Logger::Error(std::string_view message) const { Write(LOG_ERR, message); }

base::Result<Service> Service::New(Config config, Program program) {
  if (config.name.empty()) return base::Fail("no service name provided");
  if (!program.start || !program.stop) return base::Fail("program has no start or stop operation");
  return Service(std::move(config), std::move(program));
}

std::filesystem::path Service::PlistPath() const {
  return std::filesystem::path(kDaemonDirectory) / (config_.name + ".plist");
}

std::string Service::ServiceTarget() const { return "system/" + config_.name; }

bool Service::OptionFlag(const std::string& key, bool fallback) const {
  auto it = config_.options.find(key);
  if (it == config_.options.end()) return fallback;
  if (const bool* b = std::get_if<bool>(&it->second)) return *b;
  return fallback;
}

std::string Service::PlistText(const std::filesystem::path& executable) const {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  auto key = [&](std::string_view k, std::string_view valueXml) {
    t += fmt::format("\t<key>{}</key>\n\t{}\n", k, valueXml);
  };
  auto str = [](std::string_view v) { return fmt::format("<string>{}</string>", XmlEscape(v)); };
  if (!config_.associatedBundleIdentifiers.empty()) {
    std::string array = "<array>\n";
    std::string_view ids = config_.associatedBundleIdentifiers;
    while (!ids.empty()) {
      const std::string_view id = ids.substr(0, ids.find(';'));
      if (!id.empty()) array += fmt::format("\t\t{}\n", str(id));
      ids.remove_prefix(std::min(ids.size(), id.size() + 1));
    }
    key("AssociatedBundleIdentifiers", array + "\t</array>");
  }
  key("Disabled", Bool(false));
  key("ExitTimeOut", fmt::format("<integer>{}</integer>", config_.exitTimeout.count()));
  key("KeepAlive", Bool(OptionFlag("KeepAlive", true)));
  key("Label", str(config_.name));
  key("ProgramArguments", fmt::format("<array>\n\t\t{}\n\t</array>", str(executable.string())));
  key("RunAtLoad", Bool(OptionFlag("RunAtLoad", false)));
  key("SessionCreate", Bool(OptionFlag("SessionCreate", false)));
  key("StandardErrorPath", str(fmt::format("{}/{}.{}.log", kLogDirectory, config_.name, "err")));
  key("StandardOutPath", str(fmt::format("{}/{}.{}.log", kLogDirectory, config_.name, "out")));
  if (!config_.workingDirectory.empty()) key("WorkingDirectory", str(config_.workingDirectory));
  t += "</dict>\n</plist>\n";
  return t;
}

base::Result<void> Service::Install() const {
  auto exe = base::ExecutablePath();
  if (!exe) return base::Fail(exe.error());
  return InstallProgram(*exe);
}

base::Result<void> Service::InstallProgram(const std::filesystem::path& executable) const {
  if (auto trusted = base::CheckTrustedPath(executable); !trusted) return trusted;
  const auto path = PlistPath();
  auto created = base::CreateFile(path, PlistText(executable), kPlistMode, kRoot, kWheel);
  if (!created) return base::Fail(created.error());
  if (!*created) return base::Fail(fmt::format("Init already exists: {}", path.string()));
  return {};
}

base::Result<void> Service::Uninstall() const {
  (void)Stop();
  std::error_code ec;
  if (!std::filesystem::remove(PlistPath(), ec)) {
    return base::Fail(fmt::format("remove {}: {}", PlistPath().string(),
                                  ec ? ec.message() : std::string("no such file or directory")));
  }
  return {};
}

base::Result<void> Service::Start() const {
  // Clears a `launchctl disable` of an earlier run; a switch under Login Items outlasts it.
  if (auto enabled = Launchctl({"enable", ServiceTarget()}); !enabled) return enabled;
  auto bootstrapped = Launchctl({"bootstrap", "system", PlistPath().string()});
  if (bootstrapped) return {};
  if (!exec::RunCapture({"launchctl", "print", ServiceTarget()}).failure) return {};  // loaded already
  if (SwitchedOff(config_.name)) return base::Fail(SwitchedOffText(config_.name, bootstrapped.error().Message()));
  return bootstrapped;
}

base::Result<void> Service::Stop() const { return Launchctl({"bootout", ServiceTarget()}); }

base::Result<void> Service::Run() const {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked here, before start makes any thread, so every thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (auto started = program_.start(); !started) return started;
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return program_.stop();
}

base::Result<Logger> Service::MakeLogger(base::Channel<base::Error>* errors) const {
  if (!Interactive()) openlog(config_.name.c_str(), LOG_PID, LOG_DAEMON);
  return Logger(errors);
}

bool RunControlCommand(const Service& service, const Logger& logger, std::string_view command) {
  struct Entry {
    std::string_view command;
    base::Result<void> (Service::*action)() const;
    std::string_view done;
    std::string_view failed;
  };
  static constexpr Entry kCommands[] = {
      {"install", &Service::Install, "Service installed", "Install failed"},
      {"uninstall", &Service::Uninstall, "Service uninstalled", "Uninstall failed"},
      {"start", &Service::Start, "Service started", "Start failed"},
      {"stop", &Service::Stop, "Service stopped", "Stop failed"},
  };
  for (const auto& entry : kCommands) {
    if (entry.command != command) continue;
    if (auto r = (service.*entry.action)(); r) logger.Info(entry.done);
    else logger.Error(fmt::format("{}: {}", entry.failed, r.error().Message()));
    return true;
  }
  return false;
}

}  // namespace launchd
