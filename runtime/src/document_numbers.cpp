#include "document_numbers.hpp"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "object_data.hpp"

namespace shell {
namespace {

// What is known of the document an entry of the view's history list showed last.
struct EntryDocument {
  uint64_t number = 0;  // 0: that document can no longer come back
  // It answered a request with a body, or how it was loaded is not known.
  bool answered_body = true;
};

struct DocumentNumbers {
  uint64_t last = 0;
  // The navigation decided last goes back or forward; the next load to start takes it up.
  bool history_navigation_decided = false;
  // The load under way, from its start to its commit: whether a back or forward navigation
  // started it, and, once its main resource's response has come, whether that answered a request
  // with a body.
  bool history_load = false;
  std::optional<bool> main_response_answered_body;
  // The document shown now, which the entries it adds without a commit belong to.
  EntryDocument shown;
  // By entry of the view's history list. Entries that leave the list leave this map as the list
  // reports them, and at the latest at the next commit, so an address reused later is not
  // mistaken for the old entry.
  std::map<const void*, EntryDocument> by_history_item;
};

DocumentNumbers& numbers_of(WebKitWebView* view) { return object_data<DocumentNumbers>(view, "shell-document-numbers"); }

// Workaround for WebKitGTK 2.50.6, whose API does not say whether a committed document was
// restored from the page cache or loaded afresh. Measured: every document loaded afresh (from the
// network, from the HTTP cache, a data: URL, a history entry whose page the cache had let go) has
// the response for its main resource decided between load-changed STARTED and COMMITTED; a
// document restored from the page cache has none. The runtime's document-start scripts, which run
// in fresh documents only, cannot tell it in time: their first script message arrives after
// COMMITTED, and so does the page's first command, by either transport, which therefore counts
// for the number given here. An error page after a failed load commits without a response too, but
// its load starts with no navigation decided since the failed one started, so it is not taken for a
// history load. This can go once WebKit reports a page-cache restore itself.
bool restored_from_page_cache(const DocumentNumbers& numbers) {
  return numbers.history_load && !numbers.main_response_answered_body.has_value();
}

// A navigation sends a body with any method but GET; one that is not HTTP has none. The method is
// that of the request that got the response, after any redirect. The navigation type does not
// tell: the reload after a web process ended comes as "other" with POST, and the GET that a 303
// redirect leads to as "form submitted".
bool has_body(WebKitURIRequest* request) {
  const char* method = webkit_uri_request_get_http_method(request);
  return method && std::strcmp(method, "GET") != 0;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  DocumentNumbers& numbers = numbers_of(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    numbers.history_navigation_decided =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response))
      numbers.main_response_answered_body = has_body(webkit_response_policy_decision_get_request(response));
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  DocumentNumbers& numbers = numbers_of(view);
  numbers.history_load = std::exchange(numbers.history_navigation_decided, false);
  numbers.main_response_answered_body.reset();
}

// Entries a document adds without a commit, by history.pushState or a fragment navigation, are that
// document's: restored from the page cache into one of them, it is the same document. Part of the
// workaround above, and goes with it. Measured on WebKitGTK 2.50.6: pushState and a fragment
// navigation emit the list's "changed" with the new entry, already current, and no load-changed;
// replaceState emits nothing and keeps the entry's item, so it stays with the document it was
// recorded for. A load of another document emits "changed" with its entry between its main response
// and COMMITTED: until that commit the entry counts for the document still shown. Going back or
// forward emits "changed" with no entry added, before the navigation is decided. Entries leaving
// the list (those ahead of the current one when an entry is added, the oldest beyond the hundred
// the list keeps) come as the items removed. A document left for another page is restored into the
// entry it was left from, the same item; another of its entries is loaded afresh.
void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem* added, gpointer removed, gpointer view) {
  DocumentNumbers& numbers = numbers_of(WEBKIT_WEB_VIEW(view));
  for (GList* item = static_cast<GList*>(removed); item; item = item->next) numbers.by_history_item.erase(item->data);
  if (added) numbers.by_history_item[added] = numbers.shown;
}

const void* current_item(WebKitWebView* view) {
  return webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
}

}  // namespace

void track_documents(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed", G_CALLBACK(on_history_changed), view);
}

uint64_t committed_document_number(WebKitWebView* view) {
  DocumentNumbers& numbers = numbers_of(view);
  const bool restored = restored_from_page_cache(numbers);
  // No response: how a document loaded afresh was loaded is not known.
  const bool answered_body = numbers.main_response_answered_body.value_or(true);
  numbers.history_load = false;
  numbers.main_response_answered_body.reset();
  const void* item = current_item(view);
  // The very document the entry showed before, with what it registered then.
  if (restored && item)
    if (auto known = numbers.by_history_item.find(item); known != numbers.by_history_item.end() && known->second.number) {
      numbers.shown = known->second;
      return numbers.shown.number;
    }
  numbers.shown = EntryDocument{++numbers.last, answered_body};
  if (item) numbers.by_history_item[item] = numbers.shown;
  return numbers.shown.number;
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
  for (const auto& [item, document] : numbers.by_history_item)
    if (document.number) out.push_back(document.number);
  return out;
}

void forget_cached_documents(WebKitWebView* view) {
  DocumentNumbers& numbers = numbers_of(view);
  numbers.shown.number = 0;
  for (auto& [item, document] : numbers.by_history_item) document.number = 0;
}

bool reload_would_send_body(WebKitWebView* view) {
  const void* item = current_item(view);
  if (!item) return false;  // nothing committed: no answer to reload
  const DocumentNumbers& numbers = numbers_of(view);
  auto known = numbers.by_history_item.find(item);
  return known == numbers.by_history_item.end() || known->second.answered_body;
}

}  // namespace shell
