#include "support/web_processes.hpp"

#include "support/proc_stat.hpp"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

std::vector<pid_t> kill_web_processes_below(pid_t ancestor) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(dir.c_str());
        const auto stat = read_proc_stat(pid);
        if (!stat) continue;
        name[pid] = stat->name;
        parent[pid] = stat->parent;
    }
    std::vector<pid_t> killed;
    for (const auto& [pid, comm] : name) {
        if (!comm.starts_with("WebKitWebProces")) continue;
        for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
            if (up != ancestor) continue;
            if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
            break;
        }
    }
    return killed;
}

}  // namespace testsupport
