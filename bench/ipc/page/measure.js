// Measures one command channel from the page. The query string picks the channel ("ours" or
// "bare"); only the adapter differs, the measurement is the same for both. Each round waits for
// its turn from the program, so the two pages never measure at the same time; the figures are
// posted to /results at the end.
'use strict';

(function () {
  const channel = new URLSearchParams(location.search).get('channel');
  const EVENT = 'bench-tick';

  // ---- adapters: call(payload) -> echoed payload; listen(event, fn); emit(event, count) -> {started_ms}

  function shellAdapter() {
    const internals = window.__SHELL_INTERNALS__;
    const invoke = internals.invoke;
    return {
      call: (payload) => invoke('echo', payload),
      listen: (event, fn) =>
        invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: internals.transformCallback(fn) }),
      emit: (event, count) => invoke('emit_events', { event, count }),
    };
  }

  // With `runtimeHeaders`, each call carries the request headers the runtime's transport sends
  // and asks for the response headers its replies carry.
  function bareAdapter(runtimeHeaders) {
    const listeners = {};
    let callId = 0;
    window.__bareEvent = (data) => {
      const fn = listeners[data.event];
      if (fn) fn(data);
    };
    const post = (command, body, type) => {
      if (!runtimeHeaders)
        return fetch('bare://localhost/' + command, { method: 'POST', body, headers: { 'content-type': type } });
      const id = String(callId++);
      const headers = {
        'content-type': type,
        'Shell-Callback': id,
        'Shell-Error': id + '1',
        'Shell-Invoke-Key': 'abcdefghijklmnopqrst',
      };
      if (command !== 'echo') return fetch('bare://localhost/' + command, { method: 'POST', body, headers });
      return fetch('bare://localhost/echo-with-headers', { method: 'POST', body, headers }).then((r) => {
        if (r.headers.get('Shell-Response') !== 'ok') throw new Error('no Shell-Response header');
        return r;
      });
    };
    return {
      call: (payload) =>
        payload instanceof ArrayBuffer
          ? post('echo', payload, 'application/octet-stream').then((r) => r.arrayBuffer())
          : post('echo', JSON.stringify(payload), 'application/json').then((r) => r.json()),
      listen: async (event, fn) => {
        listeners[event] = fn;
      },
      emit: (event, count) => post('emit', JSON.stringify({ event, count }), 'application/json').then((r) => r.json()),
    };
  }

  // ---- statistics

  const now = () => performance.now();
  const sorted = (xs) => xs.slice().sort((a, b) => a - b);
  const median = (xs) => {
    const s = sorted(xs);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  const percentile = (xs, p) => {
    const s = sorted(xs);
    return s[Math.min(s.length - 1, Math.ceil(p * s.length) - 1)];
  };
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;

  // Batch timings come in steps of the timer's resolution divided by the batch size; the median is
  // interpolated within its step (the median of grouped data), so it is finer than the step.
  function steppedMedian(xs, step) {
    const level = (x) => Math.round(x / step);
    const s = sorted(xs);
    const mid = level(s[(s.length - 1) >> 1]);
    const below = s.filter((x) => level(x) < mid).length;
    const at = s.filter((x) => level(x) === mid).length;
    return (mid - 0.5) * step + ((s.length / 2 - below) / at) * step;
  }

  // The smallest step performance.now() takes.
  function timerResolution() {
    let smallest = Infinity;
    for (let i = 0; i < 20; i++) {
      const a = now();
      let b = now();
      while (b === a) b = now();
      smallest = Math.min(smallest, b - a);
    }
    return smallest;
  }

  // ---- one round of each measurement

  let seq = 0;
  async function tinyCall(call) {
    const n = seq++;
    const reply = await call({ n, text: 'ping' });
    if (!reply || reply.n !== n) throw new Error('echo returned ' + JSON.stringify(reply) + ' for call ' + n);
  }

  const TINY_BATCH = 10;
  // Per-call times of `batches` sequential batches.
  async function tinyRound(call, batches) {
    const perCall = [];
    for (let b = 0; b < batches; b++) {
      const t0 = now();
      for (let i = 0; i < TINY_BATCH; i++) await tinyCall(call);
      perCall.push((now() - t0) / TINY_BATCH);
    }
    return perCall;
  }

  // Calls per second with `inFlight` calls outstanding at all times.
  function throughputRound(call, inFlight, total) {
    return new Promise((resolve, reject) => {
      let sent = 0;
      let done = 0;
      const t0 = now();
      const next = () => {
        if (sent === total) return;
        const n = seq++;
        sent++;
        call({ n, text: 'ping' }).then((reply) => {
          if (!reply || reply.n !== n) return reject(new Error('echo mismatch in flight at ' + n));
          if (++done === total) resolve(total / ((now() - t0) / 1000));
          else next();
        }, reject);
      };
      for (let i = 0; i < inFlight; i++) next();
    });
  }

  const payloads = new Map();
  function payloadOf(size) {
    if (!payloads.has(size)) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
      payloads.set(size, bytes);
    }
    return payloads.get(size);
  }

  function checkEcho(back, sent) {
    if (!(back instanceof ArrayBuffer)) throw new Error('bytes came back as ' + Object.prototype.toString.call(back));
    const b = new Uint8Array(back);
    if (b.length !== sent.length) throw new Error('sent ' + sent.length + ' bytes, got ' + b.length);
    for (let i = 0; i < b.length; i++) if (b[i] !== sent[i]) throw new Error('byte ' + i + ' differs');
  }

  // Milliseconds per round trip of `batch` sequential calls carrying `size` bytes each way.
  async function payloadRound(call, size, batch) {
    const bytes = payloadOf(size);
    const t0 = now();
    for (let i = 0; i < batch; i++) await call(bytes.buffer);
    return (now() - t0) / batch;
  }

  // Events per second from the first emit (stamped natively on the wall clock) to the last
  // arrival (page clock, moved to the wall clock through timeOrigin).
  let arrived = 0;
  let expected = 0;
  let lastArrival = 0;
  let allArrived = () => {};
  function onEvent() {
    if (++arrived === expected) {
      lastArrival = performance.timeOrigin + now();
      allArrived();
    }
  }
  async function eventRound(adapter, count) {
    arrived = 0;
    expected = count;
    const all = new Promise((resolve) => (allArrived = resolve));
    const reply = await adapter.emit(EVENT, count);
    await all;
    return count / ((lastArrival - reply.started_ms) / 1000);
  }

  async function warmUp(adapter) {
    await adapter.listen(EVENT, onEvent);
    for (let i = 0; i < 2000; i++) await tinyCall(adapter.call);
    for (const size of SIZES) {
      const bytes = payloadOf(size.bytes);
      checkEcho(await adapter.call(bytes.buffer), bytes);
    }
    await eventRound(adapter, 2000);
  }

  const SIZES = [
    { bytes: 64 * 1024, batch: 10, rounds: 9 },
    { bytes: 1024 * 1024, batch: 2, rounds: 9 },
    { bytes: 4 * 1024 * 1024, batch: 1, rounds: 7 },
  ];

  // ---- turns

  let step = 0;
  const post = (path, body) =>
    fetch(path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  // Resolves when the program says it is this page's turn for the next step.
  function turn() {
    const mine = step++;
    return new Promise((resolve) => {
      window.__benchGo = (granted) => {
        if (granted === mine) resolve();
      };
      post('/turn', { channel, step: mine });
    });
  }
  async function rounds(count, round) {
    const samples = [];
    for (let r = 0; r < count; r++) {
      await turn();
      samples.push(await round());
    }
    return samples;
  }

  async function measure() {
    const adapter =
      channel === 'ours' ? shellAdapter() : channel === 'bare' ? bareAdapter(false) : channel === 'headers' ? bareAdapter(true) : null;
    if (!adapter) throw new Error('unknown channel ' + channel);
    const resolution = timerResolution();
    await rounds(1, () => warmUp(adapter));
    const tiny = (await rounds(4, () => tinyRound(adapter.call, 25))).flat();
    const rates = await rounds(3, () => throughputRound(adapter.call, 100, 3000));
    const rates1000 = await rounds(3, () => throughputRound(adapter.call, 1000, 6000));
    const payloadMs = {};
    for (const size of SIZES)
      payloadMs[size.bytes] = median(await rounds(size.rounds, () => payloadRound(adapter.call, size.bytes, size.batch)));
    const events = await rounds(3, () => eventRound(adapter, 10000));
    return {
      channel,
      timer_resolution_ms: resolution,
      tiny: {
        median_ms: steppedMedian(tiny, resolution / TINY_BATCH),
        p99_ms: percentile(tiny, 0.99),
        mean_ms: mean(tiny),
      },
      calls_per_second: median(rates),
      calls_per_second_1000: median(rates1000),
      payload_ms: payloadMs,
      events_per_second: median(events),
    };
  }

  const status = (text) => (document.getElementById('status').textContent = text);
  window.addEventListener('load', () => {
    measure().then(
      (figures) => {
        status('done');
        return post('/results', figures);
      },
      (e) => {
        status('failed: ' + e);
        return post('/results', { channel, error: String(e && e.stack ? e + '\n' + e.stack : e) });
      },
    );
  });
})();
