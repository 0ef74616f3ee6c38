#pragma once
// The system-service manager for launchd: writes the daemon's property list, bootstraps it into and
// boots it out of the system domain with launchctl, and runs the program as a daemon until SIGTERM
// or SIGINT.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>

#include "platform/base/Channel.h"
#include "platform/base/Error.h"

namespace launchd {

struct Config {
  std::string name;
  std::string displayName;
  std::string description;
  std::string workingDirectory;  // empty: the property list has no WorkingDirectory
  std::map<std::string, std::variant<bool, std::string>> options;
  // The app that System Settings > General > Login Items shows the daemon under: bundle identifiers,
  // ';'-separated as the build setting gives them. Empty: the key is left out.
  std::string associatedBundleIdentifiers = {};
  // How long launchd waits after SIGTERM before SIGKILL.
  std::chrono::seconds exitTimeout = std::chrono::seconds(20);
};

// What the manager calls when the daemon starts and when launchd asks it to end.
struct Program {
  std::function<base::Result<void>()> start;
  std::function<base::Result<void>()> stop;
};

// Reports lines to standard error from a terminal and to the system log under launchd. A report it
// cannot write goes to the error queue, without waiting when the queue is full.
class Logger {
 public:
  explicit Logger(base::Channel<base::Error>* errors) : errors_(errors) {}
  void Info(std::string_view message) const;
  void Error(std::string_view message) const;

 private:
  void Write(int priority, std::string_view message) const;
  base::Channel<base::Error>* errors_;
};

class Service {
 public:
  static base::Result<Service> New(Config config, Program program);

  // Writes the property list for this program, 0644 and root's, unless one is there already
  // ("Init already exists: PATH"). Refuses a program that others than root could replace: launchd
  // runs it as root at every boot.
  base::Result<void> Install() const;
  base::Result<void> InstallProgram(const std::filesystem::path& executable) const;
  base::Result<void> Uninstall() const;
  // Enables and bootstraps the job; success when launchd has it loaded already. A job switched off
  // under Login Items is named so in the failure.
  base::Result<void> Start() const;
  // Boots the job out; launchd ends the running daemon (SIGTERM, SIGKILL after ExitTimeOut).
  base::Result<void> Stop() const;
  // Calls start, waits for SIGTERM or SIGINT, calls stop. Call before any other thread exists, so
  // that the signals reach this wait and not another thread.
  base::Result<void> Run() const;
  base::Result<Logger> MakeLogger(base::Channel<base::Error>* errors) const;

  std::filesystem::path PlistPath() const;
  // "system/LABEL", the job in launchctl's terms.
  std::string ServiceTarget() const;
  // The property list text that Install writes.
  std::string PlistText(const std::filesystem::path& executable) const;

 private:
  Service(Config config, Program program) : config_(std::move(config)), program_(std::move(program)) {}
  bool OptionFlag(const std::string& key, bool fallback) const;

  Config config_;
  Program program_;
};

// The one-shot commands of a daemon's command line, reported through the logger: "install"
// ("Service installed" or "Install failed: %v"), "uninstall", "start" and "stop" alike. False, with
// nothing done, for any other word.
bool RunControlCommand(const Service& service, const Logger& logger, std::string_view command);

// True when a person started the program (its parent is not launchd).
bool Interactive();

}  // namespace launchd
