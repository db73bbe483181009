#include "document_numbers.hpp"

#include <map>
#include <set>

#include "object_data.hpp"

namespace shell {
namespace {

struct DocumentNumbers {
  uint64_t last = 0;
  bool history_navigation = false;  // the navigation under way goes back or forward
  // The number of the document last shown for each entry of the view's history list. Entries that
  // leave the list leave this map at the next commit, so an address reused later is not mistaken
  // for the old entry.
  std::map<const void*, uint64_t> by_history_item;
};

DocumentNumbers& numbers_of(WebKitWebView* view) { return object_data<DocumentNumbers>(view, "shell-document-numbers"); }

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

std::vector<uint64_t> restorable_document_numbers(WebKitWebView* view) {
  DocumentNumbers& numbers = numbers_of(view);
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  std::set<const void*> in_list;
  if (const void* current = webkit_back_forward_list_get_current_item(list)) in_list.insert(current);
  for (GList* items : {webkit_back_forward_list_get_back_list(list), webkit_back_forward_list_get_forward_list(list)}) {
    for (GList* i = items; i; i = i->next) in_list.insert(i->data);
    g_list_free(items);
  }
  std::erase_if(numbers.by_history_item, [&](const auto& entry) { return !in_list.contains(entry.first); });
  std::vector<uint64_t> out;
  for (const auto& [item, number] : numbers.by_history_item) out.push_back(number);
  return out;
}

void forget_cached_documents(WebKitWebView* view) { numbers_of(view).by_history_item.clear(); }

}  // namespace shell
