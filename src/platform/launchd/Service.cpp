#include "platform/launchd/Service.h"

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "platform/base/Executable.h"
#include "platform/base/Log.h"
#include "platform/base/Stop.h"
#include "platform/exec/Exec.h"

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
  key("Disabled", Bool(false));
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
  const auto path = PlistPath();
  auto exe = base::ExecutablePath();
  if (!exe) return base::Fail(exe.error());
  const std::string text = PlistText(*exe);
  // O_EXCL makes the existence check and the creation one step.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return base::Fail(fmt::format("Init already exists: {}", path.string()));
    return base::Fail(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::Fail(fmt::format("write {}: {}", path.string(), std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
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

base::Result<void> Service::Start() const { return exec::Run({"launchctl", "load", PlistPath().string()}); }

base::Result<void> Service::Stop() const { return exec::Run({"launchctl", "unload", PlistPath().string()}); }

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
