#pragma once
// Opening URLs with the desktop's default handler.
#include "shell/app.hpp"

namespace shell::opener {

struct Options {
  bool intercept_link_clicks = true;  // installs the page script that turns new-window link clicks into calls
};

Component component(Options options = {});

}  // namespace shell::opener
