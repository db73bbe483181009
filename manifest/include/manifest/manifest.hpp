#pragma once
#include <shell/context.hpp>

namespace ostrel::manifest {

// Assembles the compiled-in application context. Nothing is read from outside the program.
shell::Context inner(shell::AssetTable assets);

}  // namespace ostrel::manifest
