// Link clicks that ask for a new window or tab go to the opener component.
window.addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  const anchor = event.composedPath().find((el) => el instanceof Node && el.nodeName.toUpperCase() === 'A');
  if (!anchor || !anchor.href) return;
  // The link's own target attribute, even an empty one, wins over the document's base target.
  const base = document.querySelector('base[target]');
  const target = anchor.hasAttribute('target') ? anchor.getAttribute('target') : base ? base.getAttribute('target') : null;
  if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
  const url = new URL(anchor.href);
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  event.preventDefault();
  window.__SHELL_INTERNALS__.invoke('plugin:opener|open_url', { url });
});
