#pragma once
// A web view whose web process ended (the kernel's out-of-memory killer, a crash in a graphics
// driver) shows a blank page until something loads it again. The runtime reloads it, but only a
// few times in a row, so that a page that ends its process on every load does not loop. It never
// sends a form again on its own: a page that answered one is loaded by its address.
#include <chrono>
#include <string>

namespace shell {

struct Window;

// Reloads allowed within the period; one more ending within it leaves the view as it is.
constexpr int web_process_reloads_allowed = 3;
constexpr std::chrono::seconds web_process_reload_period{60};

void recover_from_web_process_end(Window& window);

// The program navigates the view to `url`. A process that ends before the page commits is
// replaced by one that loads `url`, with a fresh count of reloads: those so far were of the page
// the view leaves.
void note_requested_navigation(Window& window, const std::string& url);

}  // namespace shell
