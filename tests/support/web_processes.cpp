#include "support/web_processes.hpp"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace testsupport {

std::vector<pid_t> kill_web_processes_below(pid_t ancestor) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold blanks and parentheses itself.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size()) continue;
        const pid_t pid = std::atoi(dir.c_str());
        name[pid] = text.substr(open + 1, close - open - 1);
        parent[pid] = std::atoi(text.c_str() + close + 4);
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
