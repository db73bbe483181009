/*
 * Registers the running program with the desktop as the handler of a URL scheme.
 * desktop_registration derives the entry's directory, file name, program path and display name
 * from the executable, the user's data directory and the AppImage path. register_scheme writes a
 * fresh entry or amends the existing one, then runs update-desktop-database on the directory and
 * xdg-mime to make the entry the scheme's default handler. Each tool runs through run_tool, and
 * tool_outcome turns its result into a logged error.
 */
#include "shell/components/deep_link/desktop_registration.hpp"

#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <utf8/utf8.hpp>

#include "shell/components/deep_link/desktop_entry.hpp"
#include "shell/log.hpp"
#include "shell/os_error.hpp"
#include "shell/paths.hpp"
#include "shell/read_file.hpp"
#include "shell/replace_file.hpp"
#include "shell/process/spawn.hpp"

extern char** environ;

namespace shell::deep_link {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view log_target = "shell::deep_link";
constexpr const char* database_tool = "update-desktop-database";
constexpr const char* default_handler_tool = "xdg-mime";

// The file's text, or nothing when it is missing, unreadable or not UTF-8 text.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = read_regular_file(path);
  // Text that is not valid UTF-8 counts as missing, so the entry is rewritten from scratch.
  if (!text || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return std::nullopt;
  return text;
}

struct ToolRun {
  int spawn_error = 0;  // errno of a start that failed
  int wait_status = 0;
  // Success needs a start, a normal exit and status zero; ending by a signal is a failure.
  bool succeeded() const { return spawn_error == 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
};

// Runs a tool found on PATH with the process's environment and standard streams, and nothing else
// of this process (not even a descriptor a library left open without close-on-exec), and waits for it.
ToolRun run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  ToolRun run;
  process::FileActions actions;
  // A failure to add the close action is reported like a failed start, and nothing runs.
  run.spawn_error = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
  if (run.spawn_error != 0) return run;
  process::SpawnAttributes attributes;
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns an error number rather than setting errno; ENOENT means
  // the tool was not found.
  run.spawn_error = posix_spawnp(&pid, args[0], &actions.value, &attributes.value, args.data(), environ);
  if (run.spawn_error != 0) return run;
  // Interrupted waits are retried; any other wait error lands in spawn_error, so succeeded is
  // false and it is reported as a failed run.
  while (::waitpid(pid, &run.wait_status, 0) < 0) {
    if (errno != EINTR) {
      run.spawn_error = errno;
      break;
    }
  }
  return run;
}

std::string describe_exit(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal: " + std::to_string(WTERMSIG(wait_status));
  return "wait status: " + std::to_string(wait_status);
}

Result<void> tool_outcome(const char* tool, const ToolRun& run) {
  if (run.succeeded()) return {};
  // A start error takes precedence over the wait status.
  std::string why = run.spawn_error ? os_error_text(run.spawn_error) : describe_exit(run.wait_status);
  log::error(log_target, std::string("failed to run ") + tool + ": " + why);
  if (run.spawn_error) return fail(std::string("could not run ") + tool + ": " + why);
  return fail(std::string(tool) + " failed with " + why);
}

}  // namespace

Result<DesktopRegistration> desktop_registration(const Config& config, const Env& env) {
  auto exe = current_exe();
  // An empty file name is refused because the entry's file name is built from it.
  if (!exe || exe->filename().empty()) return fail("the path of the running executable is unknown");
  auto data = data_dir();
  if (!data) return fail("the user's data directory is unknown");
  DesktopRegistration r;
  r.directory = *data / "applications";
  // An executable /usr/bin/myapp gives myapp-handler.desktop.
  r.file_name = utf8::lossy(exe->filename().string()) + "-handler.desktop";
  // When env.appimage is set, its path goes into Exec instead of the running executable's path.
  r.program_path = utf8::lossy(env.appimage ? *env.appimage : exe->string());
  // An empty product name falls back to the entry's file name.
  r.name = config.product_name.empty() ? r.file_name : config.product_name;
  return r;
}

Result<void> register_scheme(const DesktopRegistration& registration, std::string_view scheme) {
  // Built first, so a path with control characters fails before any file is touched.
  auto exec = exec_value(registration.program_path);
  if (!exec) return Err{exec.error()};
  const std::string mime_type = scheme_mime_type(scheme);

  std::error_code ec;
  // Succeeds when the directory already exists.
  fs::create_directories(registration.directory, ec);
  if (ec) return fail("could not create " + registration.directory.string() + ": " + ec.message());

  const fs::path entry_path = registration.directory / registration.file_name;
  std::optional<ini::Document> existing;
  // A missing, unreadable or unparsable entry is replaced by a fresh one.
  if (auto text = read_text(entry_path))
    if (auto parsed = ini::parse(*text)) existing = std::move(parsed).value();

  std::optional<std::string> to_write;
  if (existing) {
    auto amended = amended_desktop_entry(std::move(*existing), *exec, mime_type);
    if (!amended) return fail("could not write " + entry_path.string() + ": " + amended.error());
    to_write = std::move(amended).value();
  } else {
    to_write = new_desktop_entry(registration.name, *exec, mime_type);
  }
  // No text means the entry already matched: the file is left untouched, but the tools still run.
  if (to_write)
    if (auto written = replace_file(entry_path, *to_write); !written)
      return fail("could not write " + entry_path.string() + ": " + written.error());

  ToolRun database = run_tool({database_tool, registration.directory.string()});
  // A missing database tool is only a warning; any other failure of it stops before xdg-mime runs.
  if (database.spawn_error == ENOENT)
    log::warn(log_target, std::string(database_tool) +
                              " not found: skipping the MIME database update; install the package "
                              "desktop-file-utils to have it");
  else if (auto ok = tool_outcome(database_tool, database); !ok)
    return ok;

  // The outcome of xdg-mime is the result of the whole registration.
  return tool_outcome(default_handler_tool,
                      run_tool({default_handler_tool, "default", registration.file_name, mime_type}));
}

}  // namespace shell::deep_link
