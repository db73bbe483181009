// window.open: the features text reaches the native side just before the request it belongs to,
// and is withdrawn once the call returns (a blocked request asks nothing).
(function () {
  const handler = window.webkit.messageHandlers['shell-open-features'];
  const post = handler.postMessage.bind(handler);
  const open = window.open;
  window.open = function open_(url, target, features) {
    post(features === undefined ? '' : String(features));
    try {
      return open.apply(this, arguments);
    } finally {
      post('');
    }
  };
})();
