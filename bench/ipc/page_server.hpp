#pragma once
// The HTTP server that gives the benchmark page an http origin on 127.0.0.1 and takes what the
// page posts back (turn requests, figures). It runs on a thread and main context of its own, so serving never competes
// with the main loop being measured.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <result.hpp>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace bench {

class PageServer {
 public:
  // Called on the server's thread with the path and body of each POST.
  using PostHandler = std::function<void(std::string path, std::string body)>;

  static Result<std::unique_ptr<PageServer>> start(PostHandler on_post);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }

 private:
  PageServer() = default;
  void serve(std::function<void(Result<unsigned>)> started);

  PostHandler on_post_;
  std::string origin_;
  GMainContext* context_ = nullptr;  // owned by the server thread
  GMainLoop* loop_ = nullptr;        // owned by the server thread
  std::thread thread_;
};

}  // namespace bench
