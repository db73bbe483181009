#pragma once
// Levelled log records with a target. No sink is installed in the shipped program,
// so records are dropped; tests install one to see them.
#include <functional>
#include <string>
#include <string_view>

namespace shell::log {

enum class Level { Error, Warn, Info, Debug };

using Sink = std::function<void(Level, std::string_view target, std::string_view text)>;

void set_sink(Sink sink);
bool enabled();
void write(Level level, std::string_view target, std::string_view text);

inline void error(std::string_view target, std::string_view text) { write(Level::Error, target, text); }
inline void warn(std::string_view target, std::string_view text) { write(Level::Warn, target, text); }
inline void info(std::string_view target, std::string_view text) { write(Level::Info, target, text); }
inline void debug(std::string_view target, std::string_view text) { write(Level::Debug, target, text); }

}  // namespace shell::log
