// The lab's engine in the browser: a classic worker holding dctimage's
// engine compiled to WebAssembly (dctimage-engine.js, browser.cpp), which
// answers the lab's API calls as the server does. The page's transport
// posts {id, method, path, params, body}; the answer comes back as {id,
// status, type, body} (the body's bytes transferred, not copied). The
// site's example pictures are read first, as the server reads those of
// its command line.
//
// One call at a time, in the order posted, but the curve's (/api/sweep),
// which waits while any other call is queued: a slider step, a click or a
// pixel never waits behind the curve, only behind the one part of it
// running (a quality at a time: a fraction of a second on a phone's
// photo). A call that a newer one made useless ({cancel: id}: a slider
// dragged across its range, a pane asked again) is dropped from the queue
// before it starts; the one running finishes.
importScripts('dctimage-engine.js');

const ready = (async () => {
  const engine = await createEngine();
  const names = await (await fetch('examples/pictures.json')).json();
  for (const name of names) {
    const bytes = new Uint8Array(await (await fetch('examples/' + name)).arrayBuffer());
    const added = engine.addExample(name, bytes);
    if (added.status !== 201) throw new Error(new TextDecoder().decode(added.body));
  }
  return engine;
})();

const queue = [];
const cancelled = new Set();
let started = 0; // the id of the last call started: later cancels of it mean nothing
let draining = false;

self.onmessage = (e) => {
  if (e.data.cancel !== undefined) {
    if (e.data.cancel > started) cancelled.add(e.data.cancel);
    return;
  }
  queue.push(e.data);
  if (!draining) {
    draining = true;
    setTimeout(drain, 0);
  }
};

// One call, then back to the event loop, so that the cancels posted
// meanwhile are seen before the next one starts.
async function drain() {
  let engine;
  try {
    engine = await ready;
  } catch (error) {
    for (const r of queue.splice(0)) answerError(r.id, 'le moteur du laboratoire ne démarre pas\u00a0: ' + error.message);
    draining = false;
    return;
  }
  // The first call that is not the curve's, or else the curve's first.
  const first = queue.findIndex((q) => q.path !== '/api/sweep');
  const r = queue.splice(first < 0 ? 0 : first, 1)[0];
  if (r) {
    started = Math.max(started, r.id);
    if (!cancelled.delete(r.id)) {
      let answer;
      try {
        answer = engine.call(r.method, r.path, r.params, r.body || new Uint8Array(0));
      } catch (error) {
        answerError(r.id, 'erreur interne du moteur\u00a0: ' + error);
        answer = null;
      }
      if (answer) self.postMessage({ id: r.id, status: answer.status, type: answer.type, body: answer.body }, [answer.body.buffer]);
    }
  }
  if (queue.length) setTimeout(drain, 0);
  else draining = false;
}

function answerError(id, message) {
  const body = new TextEncoder().encode(JSON.stringify({ error: message }) + '\n');
  self.postMessage({ id, status: 500, type: 'application/json; charset=utf-8', body }, [body.buffer]);
}
