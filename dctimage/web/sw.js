// The static site's service worker: the lab keeps working when the
// network goes, a reload included (a school's network is often the first
// thing to fail). Network first: online, every file comes fresh (and is
// kept); offline, the copy kept last. On install, the whole site is kept
// at once (the page, its modules, the engine's worker, script and
// WebAssembly, the example pictures), so that a lab opened once opens
// again without a network. No picture of the learner's is kept: uploads
// never leave the tab's worker.
const cacheName = 'dctimage-lab';
const files = @FILES@;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(
    fetch(request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(cacheName).then((cache) => cache.put(request, copy));
        }
        return response;
      })
      .catch(() => caches.match(request, { ignoreSearch: true }).then((kept) => kept || Response.error())),
  );
});
