// The engine compiled to WebAssembly gives the native program's bytes.
//   node --no-experimental-fetch engine_table.mjs SITE NATIVE_DCTIMAGE EXAMPLES REQUESTS
// 1. Every request of the shared table (tests/data/requests.txt), asked of
//    the WebAssembly engine as the page's worker asks it, gives the bytes
//    of the native command line for the same options.
// 2. The same calls, and calls of every kind more (a sweep, the pictures'
//    list, the grids, the limits, a JPEG's own file, uploads, and bad
//    input of every sort), give the native lab's status and bytes
//    (dctimage --serve on the same pictures, asked over HTTP).
// 3. A picture too large for the tab's memory is refused with the lab's
//    message.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import http from 'node:http';
import { deflateSync } from 'node:zlib';

const [site, native, examples, requestsFile] = process.argv.slice(2).map((a) => resolve(a));
const pictures = ['camera.png', 'coffee.png', 'rocket.jpg']; // ids 1, 2, 3 in both labs
let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.log('FAIL ' + what);
  }
}

const createEngine = createRequire(import.meta.url)(join(site, 'dctimage-engine.js'));
const engine = await createEngine();
for (const name of pictures) {
  const added = engine.addExample(name, readFileSync(join(examples, name)));
  check(added.status === 201, 'the example ' + name + ' is read');
}

// WHAT?A=1&B=2, its pictures named by file, as [path, [[name, value]...]].
function callOf(text) {
  const mark = text.indexOf('?');
  const params = [...new URLSearchParams(mark < 0 ? '' : text.slice(mark + 1))].map(([k, v]) =>
    k === 'picture' && pictures.includes(v) ? [k, String(pictures.indexOf(v) + 1)] : [k, v]);
  return ['/api/' + (mark < 0 ? text : text.slice(0, mark)), params];
}

function inWasm(text, method = 'GET', body = new Uint8Array(0)) {
  const [path, params] = callOf(text);
  const a = engine.call(method, path, params, body);
  return { status: a.status, type: a.type, body: Buffer.from(a.body) };
}

// 1. Against the command line.
const table = readFileSync(requestsFile, 'utf8').split('\n').filter((l) => l && !l.startsWith('#'))
  .map((l) => l.split(' | ').map((f) => f.trim()));
check(table.length >= 30, 'the table has its requests');
for (const [call, args, file] of table) {
  const out = mkdtempSync(join(tmpdir(), 'dctimage-web-'));
  const words = args.split(/\s+/).map((w) => (w.startsWith('OUT/') ? join(out, w.slice(4)) : w));
  const cli = spawnSync(native, words, { cwd: examples, maxBuffer: 1 << 28 });
  check(cli.status === 0, args + ': the command line fails: ' + cli.stderr);
  const theirs = file === '-' ? cli.stdout : readFileSync(join(out, file));
  const ours = inWasm(call);
  check(ours.status === 200 && Buffer.compare(ours.body, theirs) === 0,
    call + ': ' + ours.body.length + ' bytes (status ' + ours.status + ') against the command line\'s ' + theirs.length);
  rmSync(out, { recursive: true, force: true });
}

// 2. Against the native lab.
const lab = spawn(native, ['--serve', '--port', '0', ...pictures], { cwd: examples });
process.on('exit', () => lab.kill('SIGKILL'));  // the lab goes with the test, however it ends
const address = await new Promise((resolve, reject) => {
  let text = '';
  lab.stdout.on('data', (d) => {
    text += d;
    if (text.includes('\n')) resolve(new URL(text.split('\n')[0]));
  });
  lab.on('exit', () => reject(new Error('the native lab did not start')));
});
const token = address.searchParams.get('token');

function inLab(text, method = 'GET', body = null) {
  const [path, params] = callOf(text);
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: address.port, method, path: path + '?' + new URLSearchParams(params),
      headers: { Authorization: 'Bearer ' + token, ...(body ? { 'Content-Length': body.length } : {}) },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] || '', body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const garbage = Buffer.from('ceci n\'est pas une image');
const truncated = readFileSync(join(examples, 'rocket.jpg')).subarray(0, 5000);
// A progressive file of the native program's, uploaded: read, inspected scan by scan, coded.
const scratch = mkdtempSync(join(tmpdir(), 'dctimage-web-'));
spawnSync(native, ['--colour', '420', '--progressive', '-q', '30', '--jpeg', join(scratch, 'p.jpg'), 'coffee.png'],
  { cwd: examples });
const progressive = readFileSync(join(scratch, 'p.jpg'));
rmSync(scratch, { recursive: true, force: true });
const calls = [
  ...table.map(([call]) => [call]),
  ['sweep?picture=camera.png&from=1&to=40&step=3'],
  ['sweep?picture=coffee.png&colour=420&standard=1&from=10&to=90&step=20'],
  ['pictures'], ['limits'], ['grids?picture=coffee.png'], ['file?picture=rocket.jpg'],
  ['code?picture=camera.png&q=abc'], ['code?picture=99'], ['code?q=3'], ['code?picture=coffee.png&colour=411'],
  ['view?picture=coffee.png&kind=rebuilt&x=1073741824&y=0&w=1073741824&h=1&scale=1'],
  ['view?picture=camera.png&kind=nonsense&x=0&y=0&w=8&h=8'], ['explain?picture=camera.png&x=64&y=0'],
  ['image?picture=camera.png&kind=scan&scan=3'], ['inspect?picture=camera.png'], ['file?picture=coffee.png'],
  ['code?picture=camera.png&steps=1%202%203'], ['nothing'],
  ['pictures?name=bad.png', 'POST', garbage], ['pictures?name=cut.jpg', 'POST', truncated],
  ['pictures?name=table.txt', 'POST', readFileSync(join(examples, 'worked', 'table.txt'))],
  ['pictures?name=p.jpg', 'POST', progressive], ['pictures'], ['inspect?picture=5'],
  ['inspect?picture=5&x=3&y=2&component=Cr'], ['code?picture=5&q=20&colour=420'], ['file?picture=5'],
  ['view?picture=5&kind=original&x=0&y=0&w=100&h=100&scale=2'],
  ['view?picture=coffee.png&colour=420&progressive=1&q=7&kind=scan-error&scan=2&gain=6&x=0&y=0&w=600&h=400&scale=2'],
  ['view?picture=camera.png&kind=original&x=100&y=50&w=300&h=200&scale=3'],
];
for (const [call, method, body] of calls) {
  const ours = inWasm(call, method, body ? new Uint8Array(body) : undefined);
  const theirs = await inLab(call, method, body);
  check(ours.status === theirs.status && ours.type === theirs.type && Buffer.compare(ours.body, theirs.body) === 0,
    call + ': status ' + ours.status + ', ' + ours.body.length + ' bytes against the lab\'s ' + theirs.status + ', ' +
    theirs.body.length + (ours.status >= 400 ? ' (' + ours.body + ' / ' + theirs.body + ')' : ''));
}
lab.kill('SIGTERM');

// 3. A picture too large for the tab's memory: refused with the lab's
// message, not a crashed engine. A 6000 x 6000 grey PNG (36 megapixels, a
// few kilobytes of zlib), coded in colour progressively: 32 bytes a pixel.
function crc(bytes) {
  let c, table = [];
  for (let n = 0; n < 256; n++) {
    c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  c = 0xffffffff;
  for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}
const side = 6000, ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(side, 0);
ihdr.writeUInt32BE(side, 4);
ihdr[8] = 8; // 8 bits, grey
const big = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(Buffer.alloc((side + 1) * side, 0))), chunk('IEND', Buffer.alloc(0))]);
const upload = inWasm('pictures?name=big.png', 'POST', new Uint8Array(big));
check(upload.status === 201, 'a picture of 36 megapixels is read: ' + upload.status + ' ' + upload.body);
const id = JSON.parse(upload.body).id;
const refused = inWasm(`code?picture=${id}&colour=444&progressive=1`);
check(refused.status === 413 && JSON.parse(refused.body).error ===
  'big.png\u00a0: trop grande pour la mémoire du laboratoire (6\u202f000 × 6\u202f000 pixels)',
  'its progressive colour coding is refused for the tab\'s memory: ' + refused.status + ' ' + refused.body);
const grey = inWasm(`code?picture=${id}&q=9`);
check(grey.status === 200, 'its grey coding runs: ' + grey.status);

console.log(failures === 0 ? `ok: ${table.length} requests as the command line, ${calls.length} calls as the lab`
  : failures + ' failures');
process.exit(failures === 0 ? 0 : 1);
