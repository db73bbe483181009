// The sidecar's standard output as the bridge reads it: lines split, checked as UTF-8, read as
// JSON, events passed on (written again as the event emitter does) and replies matched to calls.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent_bridge/readers.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("sidecar-output", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);

  auto pending = std::make_shared<ostrel::Guarded<ostrel::PendingMap>>("pending");
  std::vector<shell::OneshotReceiver<ostrel::CallOutcome>> receivers;
  {
    auto calls = pending->lock();
    for (uint64_t id = 0; id < 4; ++id) {
      auto [sender, receiver] = shell::make_oneshot<ostrel::CallOutcome>();
      calls->emplace(id, ostrel::PendingCall{std::move(sender), 1});
      receivers.push_back(std::move(receiver));
    }
  }
  ostrel::read_replies(ostrel::StdoutReader{
      .emit_event = [](const shell::Json& payload) -> Result<void> {
        (void)payload.dump();
        return {};
      },
      .pending = pending,
      .generation = 1,
      .output = std::make_shared<ostrel::ProcessOutput>(),
      .fd = shell::process::UniqueFd(fd),
      // Never released: the output is read to its end.
      .released = std::make_shared<ostrel::WakeEvent>(),
  });
  // Every call got its answer or failed when the output ended.
  FUZZ_CHECK(pending->lock()->empty());
  return 0;
}
