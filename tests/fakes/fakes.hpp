#pragma once
// What lies outside the program: a session bus of the test's own, a notification service and a
// running instance of the program on it, and launcher libraries on the library path.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace fakes {

// A dbus-daemon listening on a socket file, so parallel tests never compete for a service name.
class SessionBus {
 public:
  // On a socket file of its own.
  SessionBus();
  // On `socket`, which must not exist yet: a program can be given the address before the bus runs.
  explicit SessionBus(std::filesystem::path socket);
  static std::string address_of(const std::filesystem::path& socket) { return "unix:path=" + socket.string(); }
  const std::string& address() const { return address_; }

 private:
  testsupport::TempDir dir_{"ostrel-bus"};
  std::string address_;
  std::unique_ptr<testsupport::Process> daemon_;
};

// The fake notification service (tests/fakes/notification_service.cpp) on `bus`.
class NotificationService {
 public:
  enum class Replies { Answer, Never };
  explicit NotificationService(const SessionBus& bus, Replies replies = Replies::Answer);

  // The Notify call of that index (from 0, in the order received), waiting for it to come: an
  // object with sender, signature and the eight arguments by name ("hints" as GVariant text).
  // Throws when it does not come.
  nlohmann::json wait_call(unsigned index);
  // Every call received so far.
  std::vector<nlohmann::json> calls() const;

 private:
  std::unique_ptr<testsupport::Process> process_;
};

// The fake running instance (tests/fakes/running_instance.cpp) on `bus`, holding the program's
// single-instance name.
class RunningInstance {
 public:
  enum class Replies { Answer, Error, Never };
  struct Options {
    Replies replies = Replies::Answer;
    bool allow_replacement = false;  // a later owner may take the name over
  };
  explicit RunningInstance(const SessionBus& bus, Options options);

  // The ExecuteCallback call of that index (from 0), waiting for it to come: {"argv", "cwd"}.
  // Throws when it does not come.
  nlohmann::json wait_call(unsigned index);
  std::vector<nlohmann::json> calls() const;

 private:
  std::unique_ptr<testsupport::Process> process_;
};

enum class LauncherVariant { Complete, MissingAFunction };

// A directory for LD_LIBRARY_PATH holding fake launcher libraries under the names given, and the
// files the fakes use: their call log and the flag that says the launcher runs.
class LauncherLibraries {
 public:
  LauncherLibraries(std::vector<std::pair<std::string, LauncherVariant>> libraries);
  const std::filesystem::path& directory() const { return dir_.path(); }
  // LD_LIBRARY_PATH, FAKE_LAUNCHER_LOG and FAKE_LAUNCHER_RUNNING.
  testsupport::Environment environment() const;
  void set_running(bool running) const;
  std::vector<std::string> log() const;
  // The log once it has at least `lines` lines (the whole log after a timeout, for the message).
  std::vector<std::string> wait_log(size_t lines) const;

 private:
  testsupport::TempDir dir_{"ostrel-launcher"};
};

}  // namespace fakes
