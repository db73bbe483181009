// alert and confirm go to the dialog component. confirm cannot wait for a native answer, so it
// answers false at once: a refused or unanswered confirmation must never read as consent.
const invoke = window.__SHELL_INTERNALS__.invoke;
window.alert = function (message) {
  invoke('plugin:dialog|message', { message: message.toString() });
};
window.confirm = function (message) {
  invoke('plugin:dialog|message', { message: message.toString(), buttons: 'OkCancel' });
  return false;
};
