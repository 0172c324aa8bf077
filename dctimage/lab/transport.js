// How the page speaks to the engine: the one module that knows where it
// is. Served by dctimage --serve, the engine is behind HTTP, with the lab's
// token on every request; in the static site (whose index.html carries
// <meta name="dctimage-engine" content="worker">) it is dctimage compiled
// to WebAssembly in a Web Worker (engine-worker.js), asked the same calls
// and answering the same bytes. The rest of the page cannot tell them
// apart: it asks (ask, sendPicture), shows pictures (showPicture) and
// offers downloads (setLink) by the API's addresses.

// The token: from the address the lab printed, kept in this tab
// (sessionStorage is per origin, so per port, and survives a reload) and
// taken out of the address bar.
export const token = (() => {
  const params = new URLSearchParams(location.search);
  const given = params.get('token');
  if (given) {
    sessionStorage.setItem('dctimage-token', given);
    params.delete('token');
    const rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }
  return sessionStorage.getItem('dctimage-token') || '';
})();

// An API address for an <img> or a link, which cannot send a header.
export function withToken(url) {
  return url + (url.includes('?') ? '&' : '?') + new URLSearchParams({ token });
}

// Only the latest request of each kind counts: a slider drag aborts the
// answers it no longer needs, and a late answer is dropped.
export const latest = { code: 0, curve: 0, block: 0, file: 0 };
export const controllers = {};
export function fresh(kind) {
  if (controllers[kind]) controllers[kind].abort();
  controllers[kind] = new AbortController();
  return { seq: ++latest[kind], signal: controllers[kind].signal };
}

export const viaWorker = document.querySelector('meta[name="dctimage-engine"]')?.content === 'worker';

// The worker and the calls it has not answered yet: id -> {resolve, reject}.
let worker = null;
let lastId = 0;
const waiting = new Map();

function engineWorker() {
  if (worker) return worker;
  worker = new Worker('engine-worker.js');
  worker.onmessage = (e) => {
    const call = waiting.get(e.data.id);
    if (!call) return; // cancelled meanwhile
    waiting.delete(e.data.id);
    call.resolve(e.data);
  };
  worker.onerror = (e) => {
    for (const call of waiting.values()) call.reject(new Error('le moteur du laboratoire a échoué\u00a0: ' + e.message));
    waiting.clear();
  };
  return worker;
}

// One call of the API: {status, type, body (a Uint8Array)}, from the
// worker or over HTTP. Aborted by the signal: the worker drops it if it
// has not started it.
async function call(url, signal, method = 'GET', body = null) {
  if (!viaWorker) {
    const response = await fetch(url, { method, body, signal, headers: { Authorization: 'Bearer ' + token } });
    return {
      status: response.status,
      type: response.headers.get('Content-Type') || '',
      body: new Uint8Array(await response.arrayBuffer()),
    };
  }
  const address = new URL(url, location.href);
  const id = ++lastId;
  const bytes = body ? new Uint8Array(await body.arrayBuffer()) : null;
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new DOMException('abandonnée', 'AbortError'));
      return;
    }
    waiting.set(id, { resolve, reject });
    signal?.addEventListener('abort', () => {
      if (!waiting.delete(id)) return;
      engineWorker().postMessage({ cancel: id });
      reject(new DOMException('abandonnée', 'AbortError'));
    });
    engineWorker().postMessage(
      { id, method, path: address.pathname.replace(/^.*\/api\//, '/api/'), params: [...address.searchParams], body: bytes },
      bytes ? [bytes.buffer] : [],
    );
  });
}

// An answer's bytes, or the lab's message ({"error": ...}) thrown.
function checked(answer) {
  if (answer.status >= 200 && answer.status < 300) return answer;
  let message = 'HTTP ' + answer.status;
  try {
    message = JSON.parse(new TextDecoder().decode(answer.body)).error;
  } catch (e) {
    // not JSON: keep the status
  }
  throw new Error(message);
}

// A call's answer as JSON, text or bytes.
export async function ask(url, signal, as = 'json') {
  const answer = checked(await call(url, signal));
  if (as === 'bytes') return answer.body;
  const text = new TextDecoder().decode(answer.body);
  return as === 'text' ? text : JSON.parse(text);
}

// An upload: the file as the body, its name in the query; the picture's
// entry as /api/pictures lists it, or the lab's message thrown.
export async function sendPicture(file) {
  const answer = checked(await call('/api/pictures?' + new URLSearchParams({ name: file.name }), undefined, 'POST', file));
  return JSON.parse(new TextDecoder().decode(answer.body));
}

// A picture of the API in an <img>: its address, or from the worker its
// bytes as a blob, the one asked before for the same element dropped (a
// slider's drag queues nothing). The element keeps the address asked for
// in data-api, and the one it shows (or loads) in data-shown.
const shown = new WeakMap(); // img -> {controller, blob}
export function showPicture(img, url) {
  if (img.dataset.api === url) return;
  img.dataset.api = url;
  if (!viaWorker) {
    // A view refused (a picture too large for this coding, say) shows
    // nothing, not a broken picture; the summary says why.
    img.onerror = () => {
      if (img.dataset.api === url) img.removeAttribute('src');
    };
    img.src = withToken(url);
    img.dataset.shown = url;
    return;
  }
  const before = shown.get(img);
  before?.controller.abort();
  const controller = new AbortController();
  const now = { controller, blob: before?.blob };
  shown.set(img, now);
  call(url, controller.signal).then((answer) => {
    if (shown.get(img) !== now) return;
    if (answer.status !== 200) {
      img.removeAttribute('src');
      return;
    }
    if (now.blob) URL.revokeObjectURL(now.blob);
    now.blob = URL.createObjectURL(new Blob([answer.body], { type: answer.type }));
    img.src = now.blob;
    img.dataset.shown = url;
  }, () => {});
}

// A download of the API's file: the link's address (kept in data-api too),
// or from the worker the bytes made when the link is followed.
export function setLink(a, url) {
  a.dataset.api = url;
  a.href = viaWorker ? '#' : withToken(url);
}
if (viaWorker) {
  document.addEventListener('click', async (e) => {
    const a = e.target.closest?.('a[data-api]');
    if (!a) return;
    e.preventDefault();
    try {
      const answer = checked(await call(a.dataset.api));
      const blob = URL.createObjectURL(new Blob([answer.body], { type: answer.type }));
      const link = document.createElement('a');
      link.href = blob;
      link.download = a.download || '';
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(blob), 60000);
    } catch (error) {
      document.getElementById('status').textContent = error.message;
    }
  });
}

export function ignorable(error) {
  return error.name === 'AbortError';
}
