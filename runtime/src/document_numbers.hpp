#pragma once
// Numbers for the documents a web view shows, so that what a page registered can be told from what
// an earlier document registered. A back or forward navigation may bring a document back from the
// page cache with its listeners alive: it gets back the number it had.
#include <webkit2/webkit2.h>

#include <cstdint>

namespace shell {

// Called with every navigation the view decides on.
void note_navigation(WebKitWebView* view, WebKitNavigationAction* action);
// The number of the document the view has just committed.
uint64_t committed_document_number(WebKitWebView* view);

}  // namespace shell
