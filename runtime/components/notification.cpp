#include "shell/components/notification.hpp"

#include "page_script_sources.hpp"

namespace shell::notification {

Component component() { return Component{.name = "notification", .page_script = std::string(js::notification_js)}; }

}  // namespace shell::notification
