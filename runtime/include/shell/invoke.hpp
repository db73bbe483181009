#pragma once
// One page command as handlers see it, and the one-shot handle that answers it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/json.hpp"

namespace shell {

class App;

using Bytes = std::vector<uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Arguments as the page sent them: a JSON value, or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

// The outcome of one command.
struct InvokeResponse {
  enum class Kind { OkJson, OkBytes, Error };
  Kind kind = Kind::OkJson;
  std::string json_text;  // OkJson: the success value as JSON text
  Bytes bytes;            // OkBytes
  Json error;             // Error: any JSON value
};

// Takes exactly one outcome, from any thread; it is carried to the page on the main loop.
// Dropping a Reply that was never answered leaves the page's call pending, as a command that
// never finishes would.
class Reply {
 public:
  using Deliver = std::function<void(InvokeResponse)>;
  Reply() = default;
  explicit Reply(Deliver deliver) : deliver_(std::make_shared<Deliver>(std::move(deliver))) {}

  void resolve_json_text(std::string text) {
    InvokeResponse r;
    r.kind = InvokeResponse::Kind::OkJson;
    r.json_text = std::move(text);
    send(std::move(r));
  }
  void resolve(const Json& value) { resolve_json_text(value.dump()); }
  void resolve_bytes(Bytes bytes) {
    InvokeResponse r;
    r.kind = InvokeResponse::Kind::OkBytes;
    r.bytes = std::move(bytes);
    send(std::move(r));
  }
  void reject(Json error) {
    InvokeResponse r;
    r.kind = InvokeResponse::Kind::Error;
    r.error = std::move(error);
    send(std::move(r));
  }

 private:
  void send(InvokeResponse r) {
    if (auto d = std::exchange(deliver_, nullptr)) (*d)(std::move(r));
  }
  std::shared_ptr<Deliver> deliver_;
};

struct Invocation {
  App* app = nullptr;
  std::string command;  // for a component: the part after "|"
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  Headers headers;
  Reply reply;

  // The first value of a request header, compared without regard to case.
  const std::string* header(std::string_view name) const;
};

// The application's own command handler. Returns false when it does not know the command;
// it must not touch the reply then.
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace shell
