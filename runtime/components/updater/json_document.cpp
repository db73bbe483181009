#include "shell/components/updater/json_document.hpp"

#include <set>

namespace shell::updater {
namespace {

// Only the objects this close to the root are of interest to the release manifest's rules.
constexpr size_t tracked_depth = 3;

struct TooDeep {};

struct Frame {
  bool is_object = false;
  std::string key{};        // objects: the key being read
  size_t index = 0;         // arrays: the position of the next element
  std::set<std::string> seen{};
};

class DuplicateTracker {
 public:
  explicit DuplicateTracker(std::vector<DuplicateKey>& out) : out_(out) {}

  bool on_event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        if (++depth_ > json_nesting_limit) throw TooDeep{};
        if (depth_ <= tracked_depth) {
          std::string position = position_in_parent();
          frames_.push_back(Frame{.is_object = event == Json::parse_event_t::object_start});
          path_.push_back(std::move(position));
        }
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (depth_ <= tracked_depth) {
          frames_.pop_back();
          path_.pop_back();
        }
        --depth_;
        break;
      case Json::parse_event_t::key:
        if (depth_ <= tracked_depth) {
          Frame& frame = frames_.back();
          frame.key = parsed.get<std::string>();
          if (!frame.seen.insert(frame.key).second)
            out_.push_back(DuplicateKey{{path_.begin() + 1, path_.end()}, frame.key});
        }
        break;
      case Json::parse_event_t::value:
        if (depth_ <= tracked_depth && depth_ > 0 && !frames_.back().is_object) ++frames_.back().index;
        break;
    }
    return true;
  }

 private:
  // Where a container that starts now sits in the one around it; "" for the root.
  std::string position_in_parent() {
    if (frames_.empty()) return {};
    Frame& parent = frames_.back();
    if (parent.is_object) return parent.key;
    return std::to_string(parent.index++);
  }

  std::vector<DuplicateKey>& out_;
  std::vector<Frame> frames_;
  std::vector<std::string> path_;
  size_t depth_ = 0;
};

}  // namespace

std::optional<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument doc;
  DuplicateTracker tracker(doc.duplicates);
  try {
    doc.value = Json::parse(
        text.begin(), text.end(),
        [&tracker](int, Json::parse_event_t event, Json& parsed) { return tracker.on_event(event, parsed); },
        /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  if (doc.value.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace shell::updater
