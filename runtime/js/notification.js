// Notification goes to the notification component.
const invoke = window.__SHELL_INTERNALS__.invoke;
let permission = 'default';
const read = (answer) => (answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer);

function Notification(title, options = {}) {
  const opts = options || {};
  opts.title = title;
  Object.freeze(opts);
  invoke('plugin:notification|notify', { options: opts });
}
Notification.requestPermission = function () {
  return invoke('plugin:notification|request_permission').then((answer) => {
    permission = read(answer);
    return permission;
  });
};
Object.defineProperty(Notification, 'permission', {
  enumerable: true,
  get: () => permission,
  set: () => {
    throw new Error('Readonly property');
  },
});
window.Notification = Notification;

if (permission === 'default') {
  invoke('plugin:notification|is_permission_granted').then((granted) => {
    permission = granted === true ? 'granted' : granted === false ? 'denied' : 'default';
  });
}
