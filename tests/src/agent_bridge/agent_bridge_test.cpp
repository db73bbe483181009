// The agent bridge against a real sidecar process: request lines, reply matching, process
// starts and restarts, failures, the sidecar's environment, standard error and stop.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <utility>
#include <thread>

#include "build_paths.hpp"
#include "bridge_harness.hpp"
#include "support/proc_stat.hpp"

namespace {

using namespace bridge_test;
using shell::log::Level;

pid_t pid_of(const Json& echo) { return echo.at("ok").at("pid").get<pid_t>(); }

// Lines of the stand-in's lifecycle log for one process.
std::vector<std::string> lifecycle_of(const BridgeHarness& h, pid_t pid) {
  std::vector<std::string> out;
  std::istringstream in(h.lifecycle());
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(std::to_string(pid) + " ")) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Waits, up to a generous limit, until `condition` holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

size_t thread_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}
size_t descriptor_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(AgentRequests, GoToOneProcessAsExactLines) {
  BridgeHarness h;
  Json first = h.call("echo");
  Json second = h.call("echo", Json::array({1, "two"}), "text");
  Json third = h.call("echo", Json{{"b", 1}, {"a", {{"d", "line\nfeed \"quoted\" \\ \x01 é"}, {"c", nullptr}}}});
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(pid_of(second), pid_of(first));
  EXPECT_EQ(pid_of(third), pid_of(first));
  EXPECT_EQ(h.bridge.generation, 1u);
  EXPECT_EQ(h.transcript(pid_of(first)),
            "{\"action\":\"echo\",\"context\":{},\"id\":1,\"params\":{}}\n"
            "{\"action\":\"echo\",\"context\":\"text\",\"id\":2,\"params\":[1,\"two\"]}\n"
            "{\"action\":\"echo\",\"context\":{},\"id\":3,\"params\":{\"a\":{\"c\":null,\"d\":\"line\\nfeed "
            "\\\"quoted\\\" \\\\ \\u0001 é\"},\"b\":1}}\n");
}

TEST(AgentRequests, RepliesFindTheirCallsInAnyOrderWithEventsBetween) {
  BridgeHarness h;
  CallHandle a = h.start("hold");
  CallHandle b = h.start("hold");
  Json released = h.call("release");
  EXPECT_EQ(released, (Json{{"ok", {{"released", {2, 1}}}}}));
  EXPECT_EQ(outcome_json(a.get()), (Json{{"ok", {{"held", 1}, {"params", Json::object()}}}}));
  EXPECT_EQ(outcome_json(b.get()), (Json{{"ok", {{"held", 2}, {"params", Json::object()}}}}));
  EXPECT_EQ(h.observed->wait_events(1), (std::vector<Json>{{{"between", 2}, {"next", 1}}}));
}

// Each case is one call whose request makes the sidecar write `lines` as they are ("$ID" is the call's id).
TEST(AgentRequests, SidecarLinesAreReadByTheProtocol) {
  struct Case {
    std::string lines;
    Json outcome;
    std::vector<Json> events{};
    std::vector<std::string> warnings{};
  };
  const std::vector<Case> cases = {
      {R"({"id":$ID,"error":{"code":"quota","message":"Out of credit","more":[1,2.5]}})" "\n",
       {{"err", {{"code", "quota"}, {"message", "Out of credit"}, {"more", {1, 2.5}}}}}},
      {R"({"error":"plain text","id":$ID})" "\n", {{"err", "plain text"}}},
      {R"({"id":$ID,"result":null})" "\n", {{"ok", nullptr}}},
      {R"({"id":$ID})" "\n", {{"ok", nullptr}}},
      {R"({"id":$ID,"error":null,"result":5})" "\n", {{"err", nullptr}}},
      {R"({"id":$ID,"result":[1,"é ✓"]})" "\r\n", {{"ok", {1, "é ✓"}}}},
      {R"({"id":$ID,"result":1})" "\n" R"({"id":$ID,"result":2})" "\n", {{"ok", 1}}},
      {R"({"event":{"n":1},"id":$ID})" "\n" R"({"event":null})" "\n" R"( {"id":$ID,"result":"after"} )" "\n",
       {{"ok", "after"}},
       {{{"n", 1}}, nullptr}},
      {"\nplain words\n[1,2]\n\"text\"\n{\"id\":-1}\n{\"id\":1.5}\n{\"id\":1e2}\n{\"id\":987654}\n"
       R"({"id":$ID,"result":"last"})" "\n",
       {{"ok", "last"}},
       {},
       {"agent bridge: unreadable line: ", "agent bridge: unreadable line: plain words"}},
  };
  BridgeHarness h;
  size_t events_seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto warnings_before = h.observed->texts(Level::Warn).size();
    EXPECT_EQ(h.call("raw", {{"text", c.lines}}), c.outcome);
    auto events = h.observed->wait_events(events_seen + c.events.size());
    EXPECT_EQ(std::vector<Json>(events.begin() + events_seen, events.end()), c.events);
    events_seen = events.size();
    auto warnings = h.observed->texts(Level::Warn);
    EXPECT_EQ(std::vector<std::string>(warnings.begin() + warnings_before, warnings.end()), c.warnings);
  }
  EXPECT_EQ(h.bridge.generation, 1u) << "one process read every case";
}

TEST(SidecarProcess, ExitingFailsItsWaitingCallsAndTheNextCallStartsProcessTwo) {
  BridgeHarness h;
  pid_t first = pid_of(h.call("echo"));
  CallHandle held = h.start("hold");
  EXPECT_EQ(h.call("exit"), stopped_error());
  EXPECT_EQ(outcome_json(held.get()), stopped_error());
  EXPECT_TRUE(h.observed->wait_record("agent bridge (generation 1) exited"));

  Json again = h.call("echo");
  EXPECT_NE(pid_of(again), first);
  EXPECT_EQ(h.bridge.generation, 2u);
  EXPECT_EQ(h.transcript(pid_of(again)), "{\"action\":\"echo\",\"context\":{},\"id\":4,\"params\":{}}\n")
      << "ids keep rising across processes";
}

TEST(SidecarProcess, AClosedInputFailsTheWriteAndTheProcessIsStoppedApart) {
  BridgeHarness h;
  pid_t first = pid_of(h.call("echo"));
  CallHandle held = h.start("hold");
  EXPECT_EQ(h.call("close-stdin"), (Json{{"ok", "closed"}}));
  EXPECT_EQ(h.call("echo"), not_responding_error());
  EXPECT_EQ(h.observed->texts(Level::Error),
            std::vector<std::string>{"agent bridge (generation 1) write failed: Broken pipe (os error 32)"});

  pid_t second = pid_of(h.call("echo"));
  EXPECT_NE(second, first);
  EXPECT_EQ(h.bridge.generation, 2u);

  // The first process, given up on, waits for a signal: it is killed once its grace period is
  // over and reaped, and the call it held is not left waiting.
  EXPECT_TRUE(eventually([&] { return !process_exists(first); })) << "the process given up on lives on";
  EXPECT_EQ(outcome_json(held.get()), stopped_error());
  EXPECT_EQ(lifecycle_of(h, first), (std::vector<std::string>{"start"})) << "it never saw the end of its input";
  EXPECT_EQ(pid_of(h.call("echo")), second) << "the newer process is untouched";
}

// Calls from the main loop: written there when nothing would wait, otherwise deferred whole (same id,
// same line) to a thread that may block.
TEST(CallsFromTheLoop, AreWrittenAtOnceOnlyWhenNothingWouldWait) {
  BridgeHarness h(std::chrono::milliseconds(300));
  std::vector<std::function<void()>> deferred;
  auto run_deferred = [&] {
    auto tasks = std::exchange(deferred, {});
    for (auto& task : tasks) std::thread(task).join();
  };

  // No sidecar yet: starting one blocks.
  CallHandle first = h.start_from_loop("echo", Json::object(), deferred);
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_FALSE(first.settled());
  run_deferred();
  pid_t pid = pid_of(outcome_json(first.get()));

  // Running, idle, a short line: written right here.
  CallHandle second = h.start_from_loop("echo", Json{{"n", 2}}, deferred);
  EXPECT_TRUE(deferred.empty());
  EXPECT_EQ(pid_of(outcome_json(second.get())), pid);

  // Another call preparing (it holds the lock): deferred rather than waiting for it.
  CallHandle third;
  {
    auto busy = h.bridge.running.lock();
    third = h.start_from_loop("echo", Json{{"n", 3}}, deferred);
    EXPECT_EQ(deferred.size(), 1u);
  }
  run_deferred();
  EXPECT_EQ(pid_of(outcome_json(third.get())), pid);

  // A line longer than a pipe takes whole in one write: deferred, and it arrives whole.
  const std::string long_text(70000, 'x');
  CallHandle fourth = h.start_from_loop("echo", Json{{"text", long_text}}, deferred);
  EXPECT_EQ(deferred.size(), 1u);
  run_deferred();
  EXPECT_EQ(outcome_json(fourth.get()).at("ok").at("line"),
            "{\"action\":\"echo\",\"context\":{},\"id\":4,\"params\":{\"text\":\"" + long_text + "\"}}");

  // A sidecar that reads no more: once its input is full, calls are deferred, and the deferred
  // write fails within the limit.
  EXPECT_EQ(h.call("deaf"), (Json{{"ok", "deaf"}}));
  std::vector<CallHandle> written;
  const Json filler{{"text", std::string(3000, 'y')}};
  while (deferred.empty() && written.size() < 1000) written.push_back(h.start_from_loop("echo", filler, deferred));
  ASSERT_EQ(deferred.size(), 1u) << "the input never filled up";
  CallHandle refused = written.back();
  EXPECT_FALSE(refused.settled());
  run_deferred();
  EXPECT_EQ(outcome_json(refused.get()), not_responding_error());
  EXPECT_EQ(h.observed->texts(Level::Error),
            std::vector<std::string>{"agent bridge (generation 1) write failed: the sidecar took no input for 300 ms"});
  EXPECT_EQ(h.transcript(pid).find(std::string(3000, 'y')), std::string::npos) << "the deaf sidecar read a filler";
}

TEST(SidecarProcess, OutputThatIsNotUtf8EndsReadingAndTheNextCallStartsAnew) {
  BridgeHarness h;
  pid_t first = pid_of(h.call("echo"));
  CallHandle held = h.start("hold");
  EXPECT_EQ(h.call("raw", {{"hex", "7b22ff7d0a"}}), stopped_error());
  EXPECT_EQ(outcome_json(held.get()), stopped_error());
  pid_t second = pid_of(h.call("echo"));
  EXPECT_NE(second, first) << "a process whose replies can no longer be read is not reused";
  EXPECT_EQ(h.bridge.generation, 2u);
}

TEST(SidecarProcess, StartFailuresAreUnavailableAndConsumeNoNumber) {
  struct Case {
    std::string name;
    std::function<void(BridgeHarness&)> prepare;
    std::string message;
  };
  const std::string missing = "The AI agent bridge is missing from this installation";
  const std::string denied = "Could not start the AI agent bridge: Permission denied (os error 13)";
  const std::vector<Case> cases = {
      {"absent", [](BridgeHarness& h) { fs::remove(h.sidecar_path()); }, missing},
      {"dangling link",
       [](BridgeHarness& h) {
         fs::remove(h.sidecar_path());
         fs::create_symlink(h.install.path() / "nowhere", h.sidecar_path());
       },
       missing},
      {"directory",
       [](BridgeHarness& h) {
         fs::remove(h.sidecar_path());
         fs::create_directory(h.sidecar_path());
       },
       denied},
      {"not executable",
       [](BridgeHarness& h) {
         fs::remove(h.sidecar_path());
         fs::copy_file(build_paths::fake_sidecar_binary(), h.sidecar_path());
         fs::permissions(h.sidecar_path(), fs::perms::owner_read | fs::perms::owner_write);
       },
       denied},
      {"home missing",
       [](BridgeHarness& h) { ::setenv("HOME", (h.install.path() / "no-such-home").c_str(), 1); },
       "Could not start the AI agent bridge: No such file or directory (os error 2)"},
  };
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeHarness h;
    c.prepare(h);
    Json expected = {{"err", {{"code", "unavailable"}, {"message", c.message}}}};
    EXPECT_EQ(h.call("echo"), expected);
    EXPECT_EQ(h.call("echo"), expected) << "the next call tries again";
    EXPECT_EQ(h.bridge.generation, 0u);
    EXPECT_EQ(h.lifecycle(), "");

    // Put right, the next call starts process number 1.
    ::setenv("HOME", home.c_str(), 1);
    fs::remove_all(h.sidecar_path());
    h.install_sidecar();
    EXPECT_TRUE(h.call("echo").contains("ok"));
    EXPECT_EQ(h.bridge.generation, 1u);
  }
}

// Runs a call from a thread that blocks every signal, as the task pool's workers do.
Json report_from_pool_like_thread(BridgeHarness& h) {
  Json out;
  std::thread worker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    out = h.call("report");
  });
  worker.join();
  return out.at("ok");
}

TEST(SidecarProcess, GetsItsEnvironmentWorkingDirectoryAndDefaultSignals) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  BridgeHarness h;
  testsupport::TempDir sidecar_home{"ostrel-bridge-home"};
  std::ofstream(h.install.path() / "claude-agent-acp").put('\n');
  fs::create_directories(h.resources.path() / "agent");
  std::ofstream(h.resources.path() / "agent" / "OSTREL.md") << "# instructions\n";
  ::setenv("HOME", sidecar_home.path().c_str(), 1);
  ::setenv("OSTREL_ACP_CLAUDE", "/inherited/claude", 1);
  ::setenv("OSTREL_ACP_CODEX", "/inherited/codex", 1);
  ::unsetenv("OSTREL_INSTRUCTIONS_FILE");

  Json report = report_from_pool_like_thread(h);
  EXPECT_EQ(report["cwd"], sidecar_home.path().string());
  EXPECT_EQ(report["env"], (Json{{"HOME", sidecar_home.path().string()},
                                 {"OSTREL_ACP_CLAUDE", (h.install.path() / "claude-agent-acp").string()},
                                 {"OSTREL_ACP_CODEX", "/inherited/codex"},
                                 {"OSTREL_INSTRUCTIONS_FILE", (h.resources.path() / "agent/OSTREL.md").string()}}));
  EXPECT_EQ(report["sigpipe"], "default");
  EXPECT_EQ(report["blockedSignals"], 0);
  EXPECT_EQ(report["fds"], Json::array({0, 1, 2}));
  EXPECT_EQ(report["ppid"], ::getpid());

  // Without HOME the sidecar works where the program does; without the files nothing is set.
  h.bridge.stop();
  fs::remove(h.install.path() / "claude-agent-acp");
  fs::remove(h.resources.path() / "agent" / "OSTREL.md");
  ::setenv("OSTREL_INSTRUCTIONS_FILE", "/inherited/OSTREL.md", 1);
  ::unsetenv("HOME");
  report = report_from_pool_like_thread(h);
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(report["cwd"], fs::current_path().string());
  EXPECT_EQ(report["env"], (Json{{"OSTREL_ACP_CLAUDE", "/inherited/claude"},
                                 {"OSTREL_ACP_CODEX", "/inherited/codex"},
                                 {"OSTREL_INSTRUCTIONS_FILE", "/inherited/OSTREL.md"}}));
  ::unsetenv("OSTREL_ACP_CLAUDE");
  ::unsetenv("OSTREL_ACP_CODEX");
  ::unsetenv("OSTREL_INSTRUCTIONS_FILE");
}

TEST(SidecarProcess, StandardErrorIsDrainedWhateverItHolds) {
  BridgeHarness h;
  pid_t first = pid_of(h.call("echo"));
  // Far more than a pipe holds, none of it UTF-8: a reader that gave up would leave the sidecar stuck.
  EXPECT_EQ(h.call("stderr", {{"bytes", 512 * 1024}}), (Json{{"ok", "written"}}));
  EXPECT_EQ(pid_of(h.call("echo")), first);
  EXPECT_TRUE(h.observed->wait_record("agent bridge: diagnostic \uFFFD\uFFFD not UTF-8 \uFFFD"));
}

TEST(SidecarProcess, ARequestThatFindsNoRoomFailsWithinTheLimitAndTheSidecarIsStopped) {
  BridgeHarness h(std::chrono::milliseconds(300));
  const size_t threads_before = thread_count();
  pid_t pid = pid_of(h.call("echo"));
  EXPECT_EQ(h.call("deaf"), (Json{{"ok", "deaf"}}));
  EXPECT_EQ(h.call("echo", std::string(1 << 20, 'x')), not_responding_error());
  EXPECT_EQ(h.observed->texts(Level::Error),
            std::vector<std::string>{"agent bridge (generation 1) write failed: the sidecar took no input for 300 ms"});
  // Given up on, it is stopped as stop would: killed after its grace period, reaped, and its two
  // readers end with its output; nothing is left running of it.
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << "the sidecar given up on lives on";
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";
  EXPECT_EQ(h.bridge.generation, 1u);
}

// Sidecars that never read (every one started), and a flood of long requests for them from the main loop.
struct Jammed {
  static constexpr int calls = 100;
  BridgeHarness h;
  std::mutex m;
  std::vector<int> completions = std::vector<int>(calls, 0);
  std::vector<Json> outcomes = std::vector<Json>(calls);
  std::vector<std::thread> deferred;  // whatever the bridge hands to a thread that may block

  Jammed() {
    h.install_script("#!/bin/sh\necho $$ >>\"$FAKE_SIDECAR_DIR/started\"\nexec sleep 100000\n");
    const Json long_params{{"text", std::string(64 * 1024, 'x')}};
    for (int i = 0; i < calls; ++i) {
      h.bridge.call_from_loop(
          h.host, "echo", long_params, Json::object(),
          [this, i](ostrel::CallOutcome outcome) {
            std::lock_guard lock(m);
            completions[i]++;
            // Short: a resolved call carries its whole 64 KiB line back.
            outcomes[i] = outcome ? Json("resolved") : outcome.error();
          },
          [this](std::function<void()> task) { deferred.emplace_back(std::move(task)); });
    }
  }
  ~Jammed() {
    h.bridge.shut_down();
    for (auto& t : deferred) t.join();
  }
  int settled() {
    std::lock_guard lock(m);
    return static_cast<int>(std::count_if(completions.begin(), completions.end(), [](int n) { return n > 0; }));
  }
  std::vector<pid_t> started() const { return h.pids_in("started"); }
};

// Waiting calls take one thread between them: a thread each would let a stuck sidecar take every
// thread of the pool that other work (notifications) needs too.
TEST(CallsFromTheLoop, WaitingCallsHoldOneThreadBetweenThem) {
  Jammed jam;
  EXPECT_EQ(jam.deferred.size(), 1u);
  EXPECT_EQ(jam.settled(), 0);
}

// No stop waits its turn behind calls that wait for room: they, and the one writing, fail at once
// with the stopped error, each exactly once, and the sidecar is ended within the grace period.
// After the exit's stop no call starts a sidecar; the restart's leaves the program running until
// its exit, so a later call starts one as usual.
TEST(StopTheSidecar, EveryStopEndsCallsWaitingForASidecarThatStoppedReading) {
  struct Case {
    const char* name;
    bool exit;
  };
  for (const Case& c : {Case{"restart", false}, Case{"exit", true}}) {
    SCOPED_TRACE(c.name);
    Jammed jam;
    ASSERT_TRUE(eventually([&] { return !jam.started().empty(); }));
    const auto begun = std::chrono::steady_clock::now();
    auto stopping = std::async(std::launch::async, [&] { c.exit ? jam.h.bridge.shut_down() : jam.h.bridge.stop(); });
    // The grace period and the kill, with room for a loaded machine; waiting behind every queued
    // write (5 seconds each) would take minutes.
    ASSERT_EQ(stopping.wait_for(3s + 20s), std::future_status::ready);
    std::cout << c.name << "'s stop with " << Jammed::calls << " calls queued: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count()
              << " ms\n";
    EXPECT_TRUE(eventually([&] { return jam.settled() == Jammed::calls; }));
    {
      std::lock_guard lock(jam.m);
      for (int i = 0; i < Jammed::calls; ++i) {
        EXPECT_EQ(jam.completions[i], 1) << "call " << i;
        EXPECT_EQ(jam.outcomes[i], stopped_error()["err"]) << "call " << i;
      }
    }
    const auto started = jam.started();
    EXPECT_EQ(jam.h.bridge.generation, started.size()) << "no sidecar started after the stop began";
    for (pid_t pid : started) EXPECT_FALSE(process_exists(pid)) << "sidecar " << pid << " outlived the stop";

    fs::remove(jam.h.sidecar_path());
    jam.h.install_sidecar();
    const Json later = jam.h.call("echo");
    if (c.exit) {
      EXPECT_EQ(later, stopped_error());
      EXPECT_EQ(jam.h.bridge.generation, started.size());
    } else {
      EXPECT_TRUE(later.contains("ok")) << later;
      EXPECT_EQ(jam.h.bridge.generation, started.size() + 1);
    }
  }
}

TEST(StopTheSidecar, ClosesItsInputAndFailsWaitingCalls) {
  BridgeHarness h;
  h.bridge.stop();  // nothing runs yet
  pid_t pid = pid_of(h.call("echo"));
  CallHandle held = h.start("hold");
  h.bridge.stop();
  EXPECT_EQ(outcome_json(held.get()), stopped_error());
  EXPECT_EQ(lifecycle_of(h, pid), (std::vector<std::string>{"start", "eof", "exit"})) << "it left on its own";
  EXPECT_FALSE(process_exists(pid)) << "and was reaped";
}

TEST(StopTheSidecar, KillsOneThatIgnoresTheEndOfItsInput) {
  BridgeHarness h;
  pid_t pid = pid_of(h.call("echo"));
  EXPECT_EQ(h.call("ignore-eof"), (Json{{"ok", "ignoring"}}));
  h.bridge.stop();
  EXPECT_EQ(lifecycle_of(h, pid), (std::vector<std::string>{"start", "eof"}));
  EXPECT_FALSE(process_exists(pid)) << "killed and reaped";
}

TEST(StopTheSidecar, AfterTheExitsStopNoCallStartsASidecar) {
  BridgeHarness h;
  pid_t pid = pid_of(h.call("echo"));
  CallHandle held = h.start("hold");
  h.bridge.shut_down();
  EXPECT_EQ(outcome_json(held.get()), stopped_error());
  EXPECT_FALSE(process_exists(pid));
  // A call that comes later, as one queued in the pool may, fails instead of starting process 2.
  EXPECT_EQ(h.call("echo"), stopped_error());
  EXPECT_EQ(h.bridge.generation, 1u);
  EXPECT_EQ(lifecycle_of(h, pid), (std::vector<std::string>{"start", "eof", "exit"}));
  const std::string all = h.lifecycle();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3) << all << "only the first process ever started";
}

TEST(StopTheSidecar, AnotherChildDoesNotHoldTheSidecarsInputOpen) {
  BridgeHarness h;
  pid_t pid = pid_of(h.call("echo"));
  // A child started without any care for descriptors, as a library might start one.
  pid_t other;
  char sleep_path[] = "/bin/sleep", seconds[] = "600";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&other, sleep_path, nullptr, nullptr, argv, environ), 0);
  h.bridge.stop();
  EXPECT_EQ(lifecycle_of(h, pid), (std::vector<std::string>{"start", "eof", "exit"}));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// The processes in a process group.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& [pid, stat] : testsupport::process_table())
    if (stat.group == group) out.push_back(pid);
  return out;
}

// Sidecars of more than one process, each a script that writes down its own id. A sidecar runs in
// a process group of its own, and stopping it or giving it up ends the whole group; its readers end
// even while a process out of the group's reach still holds its output.
TEST(StopTheSidecar, EndsEveryProcessOfASidecarThatForksAndItsReaders) {
  const std::string writes_its_id = "#!/bin/sh\necho $$ >>\"$FAKE_SIDECAR_DIR/started\"\n";
  const std::string stand_in = "exec \"" + build_paths::fake_sidecar_binary().string() + "\"\n";
  struct Case {
    std::string name;
    std::string script;
    bool speaks;  // the stand-in answers; else nothing reads the requests
  };
  const std::vector<Case> cases = {
      // A wrapper that starts its agent without exec; the agent never reads its input.
      {"wrapper", writes_its_id + "sleep 100000\n", false},
      // A grandchild, left behind by a child that has ended, keeps the output open.
      {"grandchild", writes_its_id + "(sleep 100000 &)\n" + stand_in, true},
      // One that leaves the group for a session of its own is out of reach, and keeps the output.
      {"own session",
       writes_its_id + "(setsid sh -c 'echo $$ >>\"$FAKE_SIDECAR_DIR/escaped\"; exec sleep 100000' &)\n" + stand_in,
       true},
  };
  for (const auto& c : cases) {
    for (const bool exit : {false, true}) {
      SCOPED_TRACE(c.name + (exit ? ", at the exit" : ", given up on"));
      BridgeHarness h(std::chrono::milliseconds(300));
      h.install_script(c.script);
      const size_t threads_before = thread_count(), descriptors_before = descriptor_count();

      CallHandle waiting = h.start(c.speaks ? "deaf" : "hold");
      ASSERT_TRUE(eventually([&] { return !h.pids_in("started").empty(); }));
      const pid_t sidecar = h.pids_in("started").front();
      EXPECT_EQ(testsupport::read_proc_stat(sidecar).value_or(testsupport::ProcStat{}).group, sidecar)
          << "the sidecar does not lead a group of its own";
      if (c.speaks) {
        EXPECT_EQ(outcome_json(waiting.get()), (Json{{"ok", "deaf"}}));
      }
      if (c.name != "own session") {
        EXPECT_TRUE(eventually([&] { return group_members(sidecar).size() >= 2; })) << "the sidecar never forked";
      }

      if (exit) {
        h.bridge.shut_down();
      } else {
        EXPECT_EQ(h.call("echo", std::string(1 << 20, 'x')), not_responding_error());
      }
      EXPECT_TRUE(eventually([&] { return group_members(sidecar).empty(); }))
          << group_members(sidecar).size() << " processes of the sidecar's group remain";
      EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
          << thread_count() << " threads, " << threads_before << " before";
      EXPECT_TRUE(eventually([&] { return descriptor_count() <= descriptors_before; }))
          << descriptor_count() << " descriptors, " << descriptors_before << " before";
      if (!c.speaks) {
        EXPECT_EQ(outcome_json(waiting.get()), stopped_error());
      }

      for (pid_t escaped : h.pids_in("escaped")) ::kill(escaped, SIGKILL);
      for (pid_t member : group_members(sidecar)) ::kill(member, SIGKILL);
    }
  }
}

TEST(BridgeInfo, SaysWhetherTheSidecarIsThereAndStartsNothing) {
  BridgeHarness h;
  auto info = [&] { return ostrel::bridge_info(h.install.path()); };
  auto expected = [](bool available) {
    return Json{{"available", available}, {"event", "ai-bridge-event"}, {"pickFolder", true}, {"protocol", 1}};
  };
  EXPECT_EQ(info(), expected(true));
  EXPECT_EQ(info().dump(), R"({"available":true,"event":"ai-bridge-event","pickFolder":true,"protocol":1})");
  fs::remove(h.sidecar_path());
  EXPECT_EQ(info(), expected(false));
  fs::create_directory(h.sidecar_path());
  EXPECT_EQ(info(), expected(true));
  EXPECT_EQ(ostrel::bridge_info(std::nullopt), expected(false));
  EXPECT_EQ(h.bridge.generation, 0u);
  EXPECT_EQ(h.bridge.next_id, 0u);
  EXPECT_EQ(h.lifecycle(), "");
}

}  // namespace
