#include "shell/components/opener.hpp"

#include "page_script_sources.hpp"

namespace shell::opener {

Component component(Options options) {
  return Component{.name = "opener", .page_script = options.intercept_link_clicks ? std::string(js::opener_js) : std::string()};
}

}  // namespace shell::opener
