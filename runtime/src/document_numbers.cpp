#include "document_numbers.hpp"

#include <map>

namespace shell {
namespace {

struct DocumentNumbers {
  uint64_t last = 0;
  bool history_navigation = false;  // the navigation under way goes back or forward
  // The number of the document last shown for each history entry. Entries belong to the view's
  // history list; an address reused after one was dropped only makes a number count again.
  std::map<const void*, uint64_t> by_history_item;
};

DocumentNumbers& numbers_of(WebKitWebView* view) {
  constexpr const char* key = "shell-document-numbers";
  auto* numbers = static_cast<DocumentNumbers*>(g_object_get_data(G_OBJECT(view), key));
  if (!numbers) {
    numbers = new DocumentNumbers();
    g_object_set_data_full(G_OBJECT(view), key, numbers, [](gpointer p) { delete static_cast<DocumentNumbers*>(p); });
  }
  return *numbers;
}

}  // namespace

void note_navigation(WebKitWebView* view, WebKitNavigationAction* action) {
  numbers_of(view).history_navigation =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
}

uint64_t committed_document_number(WebKitWebView* view) {
  DocumentNumbers& numbers = numbers_of(view);
  const bool history_navigation = numbers.history_navigation;
  numbers.history_navigation = false;
  const void* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
  // Going back or forward to an entry shown before: possibly that very document, from the cache.
  // If it was loaded afresh instead, the earlier document's registrations count with the new
  // one's, which registers the same way.
  if (history_navigation && item)
    if (auto known = numbers.by_history_item.find(item); known != numbers.by_history_item.end()) return known->second;
  const uint64_t number = ++numbers.last;
  if (item) numbers.by_history_item[item] = number;
  return number;
}

}  // namespace shell
