#include "shell/components/dialog.hpp"

#include "page_script_sources.hpp"

namespace shell::dialog {

Component component() { return Component{.name = "dialog", .page_script = std::string(js::dialog_js)}; }

}  // namespace shell::dialog
