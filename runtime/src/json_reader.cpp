#include "shell/json_reader.hpp"

#include <optional>
#include <vector>

namespace shell {
namespace {

// One open array or object.
struct Level {
  Json* value;
  Json* slot = nullptr;        // objects: where the value of the latest key goes
  std::string_view key{};      // objects: the latest key (a view of the key the map holds)
  uint64_t object = 0;         // objects: their number
};

// Builds the value from the parser's events with an explicit stack: nothing here recurses, and
// no event looks back at what was already read.
class ValueBuilder {
 public:
  explicit ValueBuilder(const RepeatedKeyObserver& on_repeated_key) : on_repeated_key_(on_repeated_key) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& text) {
    Level& level = levels_.back();
    auto [it, inserted] = level.value->get_ref<Json::object_t&>().try_emplace(std::move(text));
    level.slot = &it->second;
    level.key = it->first;
    if (!inserted && on_repeated_key_) report_repeat(level);
    return true;
  }

  bool parse_error(size_t, const std::string&, const Json::exception& e) {
    error_ = json_error_message(e);
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }
  // The ordinal (from 1) of the array or object that went past the limit, if one did.
  std::optional<size_t> too_deep() const { return too_deep_; }

 private:
  Json* put(Json&& v) {
    if (levels_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Level& top = levels_.back();
    if (top.value->is_array()) {
      auto& array = top.value->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *top.slot = std::move(v);
    return top.slot;
  }

  bool open(Json&& container) {
    ++opened_;
    if (levels_.size() >= json_nesting_limit) {
      too_deep_ = opened_;
      return false;
    }
    const bool is_object = container.is_object();
    // An array holding this one only grows again after this one has closed, so the pointer holds.
    Json* placed = put(std::move(container));
    levels_.push_back(Level{.value = placed, .object = is_object ? ++objects_ : 0});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  void report_repeat(const Level& level) {
    path_.clear();
    index_text_.resize(levels_.size());
    for (size_t i = 1; i < levels_.size(); ++i) {
      const Level& parent = levels_[i - 1];
      if (parent.value->is_array()) {
        index_text_[i] = std::to_string(parent.value->size() - 1);
        path_.push_back(index_text_[i]);
      } else {
        path_.push_back(parent.key);
      }
    }
    on_repeated_key_(RepeatedKey{.path = path_, .key = level.key, .object = level.object});
  }

  const RepeatedKeyObserver& on_repeated_key_;
  Json root_;
  std::vector<Level> levels_;
  size_t opened_ = 0;
  uint64_t objects_ = 0;
  std::optional<size_t> too_deep_;
  std::string error_;
  std::vector<std::string> index_text_;
  std::vector<std::string_view> path_;
};

// Where the n-th "[" or "{" outside strings lies, as the library counts it: the line from 1, and
// the bytes read of that line up to and including the bracket. The text before it has parsed.
std::string position_of_bracket(std::string_view text, size_t n) {
  size_t line = 1, line_start = 0, seen = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if ((c == '[' || c == '{') && ++seen == n) {
      return "line " + std::to_string(line) + ", column " + std::to_string(i - line_start + 1);
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(text.size() - line_start);
}

}  // namespace

Result<Json> read_json(std::string_view text, const RepeatedKeyObserver& on_repeated_key) {
  ValueBuilder builder(on_repeated_key);
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
  if (auto n = builder.too_deep())
    return fail("parse error at " + position_of_bracket(text, *n) + ": nesting deeper than " +
                std::to_string(json_nesting_limit) + " levels");
  return fail(builder.error());
}

std::string json_error_message(const Json::exception& e) {
  std::string what = e.what();
  if (what.rfind("[json.exception.", 0) == 0) {
    auto close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace shell
