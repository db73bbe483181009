// window.ipc: the script-message half of the command channel.
(function () {
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (message) => post(message) }),
  });
})();
