/*
 * Starts the fake services that the program meets outside itself, each as a child process, and
 * reads back what they saw. SessionBus runs a private dbus-daemon, and the notification and
 * running-instance fakes are given its address via DBUS_SESSION_BUS_ADDRESS. Each constructor
 * blocks until its process announces on stdout that it is ready and throws otherwise, so a test
 * may use a service as soon as the constructor returns. The calls a service receives are parsed
 * from its stdout. LauncherLibraries sets up a library directory and the log and flag files that
 * the fake libraries use.
 */
#include "fakes.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "build_paths.hpp"

namespace fakes {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

SessionBus::SessionBus() : SessionBus(fs::path()) {}

SessionBus::SessionBus(fs::path socket) {
  // An empty path means the socket goes inside the bus's own temporary directory.
  if (socket.empty()) socket = dir_.path() / "bus";
  address_ = address_of(socket);
  daemon_ = std::make_unique<testsupport::Process>(std::vector<std::string>{
      "dbus-daemon", "--config-file=" + build_paths::session_bus_config().string(), "--address=" + address_, "--nofork",
      "--print-address=1"});
  // With --print-address=1 the daemon writes its address to stdout once it is listening, so seeing
  // that address means clients can connect.
  if (!daemon_->wait_for_stdout(address_))
    throw std::runtime_error("dbus-daemon did not start: " + daemon_->stderr_text());
}

NotificationService::NotificationService(const SessionBus& bus, Replies replies) {
  std::vector<std::string> argv{build_paths::fake_notification_service_binary()};
  // With --hold the fake receives calls but never replies to them.
  if (replies == Replies::Never) argv.push_back("--hold");
  process_ = std::make_unique<testsupport::Process>(
      argv, testsupport::inherited_environment({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
  if (!process_->wait_for_stdout("ready\n"))
    throw std::runtime_error("the notification service did not start: " + process_->stderr_text());
}

namespace {

// The services print each call as "<json> #<n>": the number last, so a reader that sees it has the line.
std::vector<nlohmann::json> printed_calls(const testsupport::Process& process) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(process.stdout_text());
  for (std::string line; std::getline(lines, line);) {
    // rfind takes the last " #", so JSON text that itself contains " #" is still cut at the
    // trailing number; lines not starting with '{' are other output and are skipped.
    auto mark = line.rfind(" #");
    if (line.starts_with("{") && mark != std::string::npos) out.push_back(nlohmann::json::parse(line.substr(0, mark)));
  }
  return out;
}

nlohmann::json wait_printed_call(testsupport::Process& process, unsigned index, const std::string& what) {
  // The number is printed last and followed by a newline, so finding " #3\n" means call 3 is
  // complete; the search includes the newline so that " #1" cannot match the start of " #12".
  if (!process.wait_for_stdout(" #" + std::to_string(index) + "\n", 30s))
    throw std::runtime_error("no " + what + " call " + std::to_string(index) + "; output:\n" + process.stdout_text());
  // at() throws if the parsed calls do not reach the index, for example when fewer lines than
  // expected had the call form.
  return printed_calls(process).at(index);
}

}  // namespace

std::vector<nlohmann::json> NotificationService::calls() const { return printed_calls(*process_); }

nlohmann::json NotificationService::wait_call(unsigned index) { return wait_printed_call(*process_, index, "Notify"); }

RunningInstance::RunningInstance(const SessionBus& bus, Options options) {
  std::vector<std::string> argv{build_paths::fake_running_instance_binary()};
  if (options.allow_replacement) argv.push_back("--allow-replacement");
  // Error and Never map to separate flags; Answer adds neither.
  if (options.replies == Replies::Error) argv.push_back("--error");
  if (options.replies == Replies::Never) argv.push_back("--hold");
  process_ = std::make_unique<testsupport::Process>(
      argv, testsupport::inherited_environment({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
  if (!process_->wait_for_stdout("ready\n"))
    throw std::runtime_error("the running instance did not start: " + process_->stderr_text());
}

std::vector<nlohmann::json> RunningInstance::calls() const { return printed_calls(*process_); }

nlohmann::json RunningInstance::wait_call(unsigned index) {
  return wait_printed_call(*process_, index, "ExecuteCallback");
}

namespace {

fs::path library_file(LauncherVariant variant) {
  return variant == LauncherVariant::Complete ? build_paths::fake_launcher_complete_library()
                                               : build_paths::fake_launcher_incomplete_library();
}

}  // namespace

LauncherLibraries::LauncherLibraries(std::vector<std::pair<std::string, LauncherVariant>> libraries) {
  fs::create_directory(dir_.path() / "lib");
  // copy_file with default options throws if the target exists, so a name listed twice stops the
  // construction.
  for (auto& [name, variant] : libraries) fs::copy_file(library_file(variant), dir_.path() / "lib" / name);
}

testsupport::Environment LauncherLibraries::environment() const {
  return {{"LD_LIBRARY_PATH", (dir_.path() / "lib").string()},
          {"FAKE_LAUNCHER_LOG", (dir_.path() / "calls.log").string()},
          {"FAKE_LAUNCHER_RUNNING", (dir_.path() / "running").string()}};
}

void LauncherLibraries::set_running(bool running) const {
  // The flag is the file's existence, so a single newline is enough; removing a missing file is
  // not an error.
  if (running)
    std::ofstream(dir_.path() / "running").put('\n');
  else
    fs::remove(dir_.path() / "running");
}

std::vector<std::string> LauncherLibraries::log() const {
  std::vector<std::string> lines;
  // A log that has not been created yet reads as no lines.
  std::ifstream in(dir_.path() / "calls.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fakes write a file and signal nothing: look again until the lines are there.
std::vector<std::string> LauncherLibraries::wait_log(size_t lines) const {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    auto now = log();
    if (now.size() >= lines) return now;
    std::this_thread::sleep_for(10ms);
  }
  return log();
}

}  // namespace fakes
