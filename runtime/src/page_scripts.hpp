#pragma once
// The runtime's page scripts for one web view, in the order they must run.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {
std::vector<std::string> runtime_page_scripts(App& app, const std::string& label);
}
