#pragma once
// Numbers written into generated script text. They never depend on the C locale: under a locale
// with a decimal comma, printf-style formatting would write "12,5", which a script reads as two values.
#include <string>

namespace shell {

// The shortest text that reads back as `value`, as a script literal ("NaN" and "Infinity" included).
std::string script_number(double value);

}  // namespace shell
