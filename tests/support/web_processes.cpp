/*
 * Takes one snapshot of the process table and kills each WebKit web process whose chain of parents
 * reaches the given ancestor.
 */
#include "support/web_processes.hpp"

#include <signal.h>

#include "support/proc_stat.hpp"

namespace testsupport {

std::vector<pid_t> kill_web_processes_below(pid_t ancestor) {
    const auto table = process_table();
    const auto parent_of = [&](pid_t pid) {
        const auto found = table.find(pid);
        // An unknown pid maps to 0, which ends the upward walk.
        return found == table.end() ? 0 : found->second.parent;
    };
    std::vector<pid_t> killed;
    for (const auto& [pid, stat] : table) {
        if (!stat.name.starts_with("WebKitWebProces")) continue;
        // The walk stops at pid 1 or at an unknown parent; a process that is already gone makes
        // kill fail and is left out of the result.
        for (pid_t up = stat.parent; up > 1; up = parent_of(up)) {
            if (up != ancestor) continue;
            if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
            break;
        }
    }
    return killed;
}

}  // namespace testsupport
