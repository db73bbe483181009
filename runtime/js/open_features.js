// window.open: the features text reaches the native side just before the request it belongs to,
// and is withdrawn once the call returns (a blocked request asks nothing). The handler is
// reachable from every frame, so each message carries the invoke key, which only this top-frame
// closure holds: what an inner frame posts is ignored.
(function () {
  const KEY = __SHELL_INVOKE_KEY_VALUE__;
  const handler = window.webkit.messageHandlers['shell-open-features'];
  const post = handler.postMessage.bind(handler);
  const toText = String;
  const open = window.open;
  window.open = function open_(url, target, features) {
    post(KEY + (features === undefined ? '' : toText(features)));
    try {
      return open.apply(this, arguments);
    } finally {
      post(KEY);
    }
  };
})();
