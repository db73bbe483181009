#pragma once
// The runtime's page scripts, embedded from runtime/js at build time.
#include <string_view>

namespace shell::js {
extern const std::string_view bridge_js;
extern const std::string_view open_features_js;
extern const std::string_view bootstrap_js;
extern const std::string_view transport_js;
extern const std::string_view metadata_js;
extern const std::string_view main_js;
extern const std::string_view opener_js;
extern const std::string_view dialog_js;
extern const std::string_view notification_js;
extern const std::string_view path_js;
extern const std::string_view event_js;
extern const std::string_view window_js;
}  // namespace shell::js
