// The page side of the runtime: pattern, ipc forwarding, invoke with its callback registry, and
// event delivery.
(function () {
  const internals = window.__SHELL_INTERNALS__;
  const define = (target, name, value) => Object.defineProperty(target, name, { value });

  // Freezing Object.prototype is an option this application leaves off.

  const deepFreeze = (object) => {
    for (const key of Reflect.ownKeys(object)) {
      const value = object[key];
      if (value && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  };
  define(window, '__SHELL_PATTERN__', deepFreeze({ pattern: 'brownfield' }));

  define(internals, 'ipc', Object.freeze(function ipc(message) {
    internals.postMessage(message);
  }));

  const callbacks = {};
  // One array for every draw: a fresh one per id cost an allocation of its own each time.
  const drawn = new Uint32Array(1);
  const newId = () => window.crypto.getRandomValues(drawn)[0];
  const hasOwn = Object.hasOwn;

  function transformCallback(callback, once = false) {
    let id = newId();
    // An id still in use would hand one caller's reply to another: draw again.
    while (hasOwn(callbacks, id)) id = newId();
    callbacks[id] = (data) => {
      if (once) delete callbacks[id];
      return callback && callback(data);
    };
    return id;
  }

  function unregisterCallback(id) {
    delete callbacks[id];
  }

  function runCallback(id, data) {
    const callback = callbacks[id];
    if (callback) {
      callback(data);
    } else {
      console.warn(`[shell] Couldn't find callback id ${id}. This might happen when the page was reloaded while a command was running.`);
    }
  }

  const queued = [];
  let polling = false;
  function sendWhenReady(message) {
    if (internals.ipc) return internals.ipc(message);
    queued.push(message);
    if (polling) return;
    polling = true;
    const timer = setInterval(() => {
      if (!internals.ipc) return;
      clearInterval(timer);
      polling = false;
      for (const m of queued.splice(0)) internals.ipc(m);
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((response) => {
        resolve(response);
        delete callbacks[error];
      }, true);
      const error = transformCallback((e) => {
        reject(e);
        delete callbacks[callback];
      }, true);
      sendWhenReady({ cmd, callback, error, payload, options });
    });
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeURIComponent(filePath);
  }

  define(internals, 'transformCallback', transformCallback);
  define(internals, 'unregisterCallback', unregisterCallback);
  define(internals, 'runCallback', runCallback);
  define(internals, 'callbacks', callbacks);
  define(internals, 'invoke', invoke);
  define(internals, 'convertFileSrc', convertFileSrc);

  // Event delivery: called by the runtime with the event and the ids of the listeners to run.
  const deliver = function (eventData, ids) {
    const registry = window.__internal_unstable_listeners_object_id__;
    const listeners = registry && registry[eventData.event];
    if (!listeners) return;
    for (const id of ids) {
      const listener = listeners[id];
      if (!listener) continue;
      eventData.id = id;
      runCallback(listener.handlerId, eventData);
    }
  };
  define(window, '__internal_unstable_listeners_function_id__', deliver);

  // Several deliveries in one evaluation, each run as if it were a script of its own: one that
  // throws is reported as uncaught and the next still runs. Each runs as the listener of an event
  // dispatched to a node in a closed shadow tree, which reports a throw the way an uncaught script
  // error is reported and, unlike a plain EventTarget, leaves `window.event` alone. The built-ins
  // are taken now, before the page can replace them.
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const EventConstructor = Event;
  // XHTML elements by name space, so that this works in SVG and other XML documents too.
  const xhtml = 'http://www.w3.org/1999/xhtml';
  const isolation = document.createElementNS(xhtml, 'span');
  const shadowRoot = apply(Element.prototype.attachShadow, document.createElementNS(xhtml, 'div'), [{ __proto__: null, mode: 'closed' }]);
  apply(Node.prototype.appendChild, shadowRoot, [isolation]);
  let pendingEvent;
  let pendingIds;
  apply(EventTarget.prototype.addEventListener, isolation, ['delivery', () => deliver(pendingEvent, pendingIds)]);
  // Takes the deliveries as a flat list: event, ids, event, ids, ...
  define(deliver, 'each', function (deliveries) {
    for (let i = 0; i + 1 < deliveries.length; i += 2) {
      pendingEvent = deliveries[i];
      pendingIds = deliveries[i + 1];
      apply(dispatch, isolation, [new EventConstructor('delivery')]);
    }
  });
})();
