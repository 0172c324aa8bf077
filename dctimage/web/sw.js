// The static site's service worker: the lab keeps working when the
// network goes, a reload included (a school's network is often the first
// thing to fail). Network first: online, every file comes fresh; offline,
// the copy this build kept. On install, the whole site is kept
// at once (the page, its modules, the engine's worker, script and
// WebAssembly, the example pictures), so that a lab opened once opens
// again without a network. No picture of the learner's is kept: uploads
// never leave the tab's worker.
// The cache is named by the build (the files' bytes): a page, its modules
// and its .wasm are never of two builds; a new build's worker, installed
// on the next visit online, keeps its own files and drops the old ones.
const cacheName = 'dctimage-lab-@BUILD@';
const files = @FILES@;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('dctimage-lab') && n !== cacheName)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // Online, fresh; offline, this build's copy (filled whole at install
  // only, so that no later fetch mixes another build's file into it).
  event.respondWith(
    fetch(request).catch(() => caches.open(cacheName)
      .then((cache) => cache.match(request, { ignoreSearch: true }))
      .then((kept) => kept || Response.error())),
  );
});
