/*
 * Turns page invocations into calls on a replaceable record of bodies. The table holds one shared,
 * immutable copy of the bodies, matches the command name, decodes the named arguments with an args
 * reader and answers through the invocation's reply, rejecting with the reader's error at the
 * first bad argument. Folder picking moves the whole invocation into a pool task; the bridge call
 * decodes on the calling thread and passes its reply into a completion callback. handle_command
 * builds the table once, on first use, from the program's own bodies.
 */
#include "lib/command_table.hpp"

#include <memory>

#include <shell/args.hpp>

namespace ostrel {
namespace {

using shell::Invocation;
using shell::Json;

// Arguments are read in order and the first failure rejects the call; absent optional ones reach
// the body as empty optionals.
void notify(const CommandBodies& bodies, Invocation& inv) {
  shell::args::Reader in(inv.body, inv.command);
  auto title = in.required<std::string>("title");
  if (!title) return inv.reply.reject(title.error());
  auto body = in.optional<std::string>("body");
  if (!body) return inv.reply.reject(body.error());
  auto force = in.optional<bool>("force");
  if (!force) return inv.reply.reject(force.error());
  auto sound = in.optional<bool>("sound");
  if (!sound) return inv.reply.reject(sound.error());
  auto outcome = bodies.desktop_notify(*inv.app, *title, *body, *force, *sound);
  if (!outcome) return inv.reply.reject(outcome.error());
  inv.reply.resolve(to_json(*outcome));
}

// count must be present and decode as uint32_t; success replies with JSON null.
void set_badge(const CommandBodies& bodies, Invocation& inv) {
  shell::args::Reader in(inv.body, inv.command);
  auto count = in.required<uint32_t>("count");
  if (!count) return inv.reply.reject(count.error());
  auto done = bodies.desktop_set_badge(*inv.app, *count);
  if (!done) return inv.reply.reject(done.error());
  inv.reply.resolve(nullptr);
}

// Runs in a pool task: the whole invocation moved there, decoded there.
void pick_folder(const CommandBodies& bodies, Invocation inv) {
  shell::args::Reader in(inv.body, inv.command);
  auto title = in.optional<std::string>("title");
  if (!title) return inv.reply.reject(title.error());
  // The reply moves into the completion, which resolves to the chosen path, or to null when the
  // body reports none.
  bodies.ai_bridge_pick_folder(*inv.app, inv.window_label, *title,
                               [reply = std::move(inv.reply)](std::optional<std::string> path) mutable {
                                 reply.resolve(path ? Json(*path) : Json(nullptr));
                               });
}

// Runs on the main thread: the arguments are decoded here and the body writes the request at once
// when it can, handing the call to the blocking pool only when it would have to wait.
void bridge_call(const CommandBodies& bodies, Invocation inv) {
  // The bridge is fetched before any argument is decoded, so an unmanaged bridge is reported even
  // when the arguments are also bad.
  auto bridge = inv.app->try_state<AgentBridge>();
  if (!bridge)
    return inv.reply.reject(
        "state not managed for field `bridge` on command `ai_bridge_call`. You must call `.manage()` before using "
        "this command");
  shell::args::Reader in(inv.body, inv.command);
  auto action = in.required<std::string>("action");
  if (!action) return inv.reply.reject(action.error());
  auto params = in.optional<Json>("params");
  if (!params) return inv.reply.reject(params.error());
  auto context = in.optional<Json>("context");
  if (!context) return inv.reply.reject(context.error());
  // params and context default to empty JSON objects when absent; an error outcome rejects with
  // the error value itself.
  bodies.ai_bridge_call(*inv.app, *bridge, std::move(*action), params->value_or(Json::object()),
                        context->value_or(Json::object()),
                        [reply = std::move(inv.reply)](Result<Json, Json> outcome) mutable {
                          if (outcome)
                            reply.resolve(*outcome);
                          else
                            reply.reject(outcome.error());
                        });
}

// The invocation is moved into the pool task, so the caller's copy is left moved-from; the
// captured shared pointer keeps the bodies alive until the task runs.
template <class Body>
void spawn(const std::shared_ptr<const CommandBodies>& bodies, Invocation& inv, Body body) {
  shell::App& app = *inv.app;
  app.pool().spawn([bodies, body, inv = std::move(inv)]() mutable { body(*bodies, std::move(inv)); });
}

}  // namespace

CommandBodies program_command_bodies() {
  CommandBodies b;
  b.desktop_notify = desktop_notify;
  b.desktop_set_badge = desktop_set_badge;
  b.ai_bridge_info = ai_bridge_info;
  b.ai_bridge_pick_folder = ai_bridge_pick_folder;
  // Forwards everything by value to call_from_loop, which owns the reply from here on.
  b.ai_bridge_call = [](shell::App& app, AgentBridge& bridge, std::string action, Json params, Json context,
                        std::function<void(Result<Json, Json>)> done) {
    bridge.call_from_loop(app, std::move(action), std::move(params), std::move(context), std::move(done));
  };
  return b;
}

shell::InvokeHandler command_table(CommandBodies bodies) {
  auto shared = std::make_shared<const CommandBodies>(std::move(bodies));
  return [shared](Invocation& inv) {
    const std::string& name = inv.command;
    if (name == "desktop_notify") {
      notify(*shared, inv);
    } else if (name == "desktop_set_badge") {
      set_badge(*shared, inv);
    } else if (name == "ai_bridge_info") {
      inv.reply.resolve(shared->ai_bridge_info());
    } else if (name == "ai_bridge_pick_folder") {
      spawn(shared, inv, pick_folder);
    } else if (name == "ai_bridge_call") {
      bridge_call(*shared, std::move(inv));
    } else {
      return false;
    }
    return true;
  };
}

// The function-local static is built on the first call and reused by every later one.
bool handle_command(shell::Invocation& invocation) {
  static const shell::InvokeHandler table = command_table(program_command_bodies());
  return table(invocation);
}

}  // namespace ostrel
