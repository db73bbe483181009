// The transport's send function. The invoke key lives only in this closure: everything the
// page could replace later (fetch, JSON, prototypes) is captured now, at document start, and the
// objects that carry the key have no prototype, so no page getter, setter or toJSON sees them.
(function () {
  const KEY = __SHELL_INVOKE_KEY_VALUE__;
  const TO_IPC = '__SHELL_TO_IPC_KEY__';
  const internals = window.__SHELL_INTERNALS__;
  const fetchFn = window.fetch;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const createObject = Object.create;
  const keysOf = Object.keys;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const byteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const mapEntries = Map.prototype.entries;
  const mapSize = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get;
  const u8Length = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'length').get;
  const u8Tag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  const U8 = Uint8Array;
  const encode = encodeURIComponent;
  const toText = String;
  const warn = console.warn.bind(console);
  const post = window.ipc.postMessage;
  let schemeFailed = false;

  const getProto = Object.getPrototypeOf;
  const MapProto = Map.prototype;
  const ArrayBufferProto = ArrayBuffer.prototype;
  // Brand checks: instanceof and tags can be forged by the page, internal slots cannot. A failed
  // slot check throws, and a thrown error costs microseconds (it records a stack), so only objects
  // whose prototype chain says they may be one get it; the typed-array tag getter never throws.
  const inherits = (v, proto) => {
    for (let p = getProto(v); p !== null; p = getProto(p)) if (p === proto) return true;
    return false;
  };
  const isObject = (v) => v !== null && (typeof v === 'object' || typeof v === 'function');
  const isArrayBuffer = (v) => {
    if (!isObject(v) || !inherits(v, ArrayBufferProto)) return false;
    try { apply(byteLength, v, []); return true; } catch { return false; }
  };
  const isMap = (v) => {
    if (!isObject(v) || !inherits(v, MapProto)) return false;
    try { apply(mapSize, v, []); return true; } catch { return false; }
  };
  const isUint8Array = (v) => isObject(v) && apply(u8Tag, v, []) === 'Uint8Array' && apply(u8Length, v, []) >= 0;
  const sentAsBytes = (p) => isArrayBuffer(p) || isView(p) || isArray(p);

  function replacer(key, value) {
    if (!isObject(value)) return value;
    if (isMap(value)) return fromEntries(apply(mapEntries, value, []));
    if (isUint8Array(value)) return arrayFrom(value);
    if (isArrayBuffer(value)) return arrayFrom(new U8(value));
    if (value !== null && typeof value === 'object' && TO_IPC in value && typeof value[TO_IPC] === 'function') {
      return value[TO_IPC]();
    }
    return value;
  }

  function copyOwn(from, into) {
    if (from === null || typeof from !== 'object') return into;
    for (const k of keysOf(from)) into[k] = from[k];
    return into;
  }

  function sendFallback(message) {
    const options = copyOwn(message.options, createObject(null));
    options.customProtocolIpcBlocked = true;
    const packet = createObject(null);
    packet.cmd = message.cmd;
    packet.callback = message.callback;
    packet.error = message.error;
    packet.options = options;
    packet.payload = message.payload;
    packet.__SHELL_INVOKE_KEY__ = KEY;
    post(stringify(packet, replacer));
  }

  function readBody(response) {
    const type = (response.headers.get('content-type') || '').split(',')[0];
    if (type === 'application/json') return response.json();
    if (type === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function sendScheme(message) {
    const payload = message.payload;
    let body;
    let contentType;
    if (sentAsBytes(payload)) {
      body = payload;
      contentType = 'application/octet-stream';
    } else {
      body = stringify(payload, replacer);
      contentType = 'application/json';
    }
    const options = message.options;
    const headers = copyOwn(options && options.headers, createObject(null));
    headers['content-type'] = contentType;
    headers['Shell-Callback'] = toText(message.callback);
    headers['Shell-Error'] = toText(message.error);
    headers['Shell-Invoke-Key'] = KEY;
    const init = createObject(null);
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    // Only a failed request or body read switches to the fallback; the callback runs outside that
    // chain, so a callback that throws cannot make the command run a second time.
    apply(fetchFn, window, ['ipc://localhost/' + encode(message.cmd), init])
      .then((response) => {
        const id = response.headers.get('Shell-Response') === 'ok' ? message.callback : message.error;
        return readBody(response).then((value) => ({ id, value }));
      })
      .then(
        (reply) => internals.runCallback(reply.id, reply.value),
        (e) => {
          warn('IPC custom protocol failed, falling back to postMessage', e);
          schemeFailed = true;
          sendFallback(message);
        },
      );
  }

  Object.defineProperty(internals, 'postMessage', {
    value: (message) => (schemeFailed ? sendFallback(message) : sendScheme(message)),
  });
})();
