#pragma once
// Remembers window geometry across runs.
#include <cstdint>
#include <functional>
#include <string>

#include "shell/app.hpp"

namespace shell::window_state {

enum Flags : uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 0x10,
  Fullscreen = 0x20,
  All = 0x3f,
};

struct Options {
  uint32_t flags = All;
  std::function<bool(const std::string& label)> filter{};  // which windows are tracked; all when empty
  std::string file_name = ".window-state.json";
};

Component component(Options options = {});

}  // namespace shell::window_state
