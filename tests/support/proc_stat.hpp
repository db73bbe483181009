#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace testsupport {

// A process's command name, parent and process group, from /proc/<pid>/stat. Nothing once the
// process has gone: any process may end between a listing of /proc and the reading of its files.
struct ProcStat {
    std::string name;
    pid_t parent = 0;
    pid_t group = 0;
};
std::optional<ProcStat> read_proc_stat(pid_t pid);
// Every process there is now, by id (those that end while it is read are left out).
std::map<pid_t, ProcStat> process_table();

}  // namespace testsupport
