// How the page speaks to the engine: the one module that knows it is
// behind HTTP. The lab's token, kept in the tab; the API's answers, each
// request of a kind superseding the one before.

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

// A fetch whose failure carries the lab's message ({"error": ...}).
export async function ask(url, signal, as = 'json') {
  const response = await fetch(url, { signal, headers: { Authorization: 'Bearer ' + token } });
  if (!response.ok) {
    let message = 'HTTP ' + response.status;
    try {
      message = (await response.json()).error;
    } catch (e) {
      // not JSON: keep the status
    }
    throw new Error(message);
  }
  if (as === 'bytes') return new Uint8Array(await response.arrayBuffer());
  return as === 'text' ? response.text() : response.json();
}

// An upload: the file as the body, its name in the query; the picture's
// entry as /api/pictures lists it, or the lab's message thrown.
export async function sendPicture(file) {
  const response = await fetch('/api/pictures?' + new URLSearchParams({ name: file.name }), {
    method: 'POST',
    body: file,
    headers: { Authorization: 'Bearer ' + token },
  });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error);
  return body;
}

export function ignorable(error) {
  return error.name === 'AbortError';
}
