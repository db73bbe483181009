// A stand-in for the launcher library: the functions the program looks up, recording each call as
// one line of the file named by FAKE_LAUNCHER_LOG. The launcher counts as running while the file
// named by FAKE_LAUNCHER_RUNNING exists. Built once complete and once without
// unity_launcher_entry_set_progress_visible.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int inspector_object;
int entry_object;

void record(const char* format, ...) {
  const char* path = std::getenv("FAKE_LAUNCHER_LOG");
  if (!path) return;
  FILE* log = std::fopen(path, "a");
  if (!log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

const char* boolean(int value) { return value ? "true" : "false"; }

// Names the file it was loaded from, so a test sees which soname the program settled on.
__attribute__((constructor)) void on_load() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&on_load), &info) || !info.dli_fname) return;
  const char* slash = std::strrchr(info.dli_fname, '/');
  record("load %s", slash ? slash + 1 : info.dli_fname);
}

}  // namespace

extern "C" {

void* unity_inspector_get_default() {
  record("get_default");
  return &inspector_object;
}

int unity_inspector_get_unity_running(void* inspector) {
  struct stat st;
  const char* flag = std::getenv("FAKE_LAUNCHER_RUNNING");
  int running = inspector == &inspector_object && flag && stat(flag, &st) == 0;
  record("running %s", boolean(running));
  return running;
}

void* unity_launcher_entry_get_for_desktop_id(const char* desktop_id) {
  record("entry %s", desktop_id);
  return &entry_object;
}

void unity_launcher_entry_set_count(void* entry, int64_t count) {
  record("set_count %" PRId64 "%s", count, entry == &entry_object ? "" : " on a foreign entry");
}

void unity_launcher_entry_set_count_visible(void* entry, int visible) {
  record("set_count_visible %s%s", boolean(visible), entry == &entry_object ? "" : " on a foreign entry");
}

void unity_launcher_entry_set_progress(void*, double progress) { record("set_progress %g", progress); }

#ifndef FAKE_LAUNCHER_INCOMPLETE
void unity_launcher_entry_set_progress_visible(void*, int visible) {
  record("set_progress_visible %s", boolean(visible));
}
#endif
}
