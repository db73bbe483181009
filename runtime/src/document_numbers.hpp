#pragma once
// Numbers for the documents a web view shows, so that what a page registered can be told from what
// an earlier document registered, and what is known of how each was loaded. A back or forward
// navigation may bring a document back from the page cache with its listeners alive: it gets back
// the number it had, also into an entry it added itself (history.pushState, a fragment
// navigation). A document loaded afresh, for a history entry too, gets a number of its own.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <vector>

namespace shell {

// Follows the view's navigations, responses, loads and history list. Connect before any other
// handler of "decide-policy", which may stop the signal.
void track_documents(WebKitWebView* view);
// The number of the document the view has just committed.
uint64_t committed_document_number(WebKitWebView* view);
// The numbers of the documents the view could still show: the one shown now and those its history
// list could bring back from the page cache. A document replaced within its history entry (by a
// reload, say) or whose entry left the list can never come back.
std::vector<uint64_t> restorable_document_numbers(WebKitWebView* view);
// After the web process ended, no earlier document can come back from its cache.
void forget_cached_documents(WebKitWebView* view);
// Whether a reload would send a request body again: the document of the view's current history
// entry answered a request that had one (a form sent with POST), or how it was loaded is unknown.
bool reload_would_send_body(WebKitWebView* view);

}  // namespace shell
