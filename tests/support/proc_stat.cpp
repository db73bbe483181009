#include "support/proc_stat.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    std::string text;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        // A read after the process has ended fails with ESRCH, which the stream reports by throwing.
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses itself.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    char state;
    pid_t parent, group;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) return std::nullopt;
    return ProcStat{.name = text.substr(open + 1, close - open - 1), .parent = parent, .group = group};
}

std::map<pid_t, ProcStat> process_table() {
    std::map<pid_t, ProcStat> table;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string dir = it->path().filename().string();
        if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(dir.c_str());
        if (auto stat = read_proc_stat(pid)) table.emplace(pid, std::move(*stat));
    }
    return table;
}

}  // namespace testsupport
