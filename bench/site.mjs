// The lab's page in headless Chromium, timed: on the static site (the
// engine in WebAssembly, in the tab's worker) and on the native lab pinned
// to one core (taskset), side by side in one run, each also as a ratio to
// cjpeg -quality 50 -sample 2x2 + djpeg of the same photo. On the phone's
// photo of phone_photo.py (4000 x 3000): upload to first figures, the
// curve's whole range drawn, a slider step (figures and both views), a
// block click, the file's stored block on a second click, a step of the
// progressive file's scans' slider; on a
// 1-megapixel photo, a slider step; the longest task of the page's main
// thread meanwhile; the site's size; the first figures after the page
// opens; the browser's memory for the photo.
//   usage: node bench/site.mjs DCTIMAGE SITE_DIR EXAMPLES_DIR [CORE]
// Needs puppeteer-core (npm ci in tests/browser), chromium, Pillow, cjpeg.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, statSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { gzipSync } from 'node:zlib';

const [dctimage, site, examples] = process.argv.slice(2, 5).map((a) => resolve(a));
const core = process.argv[5] || '3';
const root = new URL('..', import.meta.url).pathname;
const puppeteer = createRequire(join(root, 'tests/browser/package.json'))('puppeteer-core');
const work = mkdtempSync(join(tmpdir(), 'site-bench-'));
const phone = join(work, 'phone.jpg'), small = join(work, 'small.jpg'), ppm = join(work, 'phone.ppm');
execFileSync('/usr/bin/python3', [join(root, 'bench/phone_photo.py'), examples, phone]);
execFileSync('/usr/bin/python3', [join(root, 'bench/phone_photo.py'), examples, ppm]);
execFileSync('/usr/bin/python3', ['-c', `from PIL import Image; Image.open('${phone}').resize((1155, 866)).save('${small}', quality=95)`]);

// The peer: cjpeg + djpeg of the photo, best of five.
let peer = Infinity;
for (let i = 0; i < 5; ++i) {
  const t0 = process.hrtime.bigint();
  execFileSync('/bin/sh', ['-c', `cjpeg -quality 50 -sample 2x2 '${ppm}' | djpeg > /dev/null`]);
  peer = Math.min(peer, Number(process.hrtime.bigint() - t0) / 1e6);
}

// The static site, served as files are.
const types = { html: 'text/html', js: 'text/javascript', css: 'text/css', wasm: 'application/wasm', json: 'application/json',
  png: 'image/png', jpg: 'image/jpeg' };
const server = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  const file = join(site, path === '/' ? 'index.html' : path);
  if (path.includes('..') || !existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': types[file.split('.').pop()] || 'application/octet-stream' }).end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const lab = spawn('taskset', ['-c', core, dctimage, '--serve', '--port', '0', join(examples, 'camera.png')]);
process.on('exit', () => lab.kill('SIGKILL'));  // the lab goes with the bench, however it ends
const labAddress = await new Promise((r) => createInterface({ input: lab.stdout }).once('line', r));
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });

function rssOfChromium() {
  let total = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('chromium')) continue;
      total += Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096;
    } catch (e) {
      // gone meanwhile
    }
  }
  return total;
}

async function measure(address) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1366, height: 768 });
  await page.evaluateOnNewDocument(() => {
    window.longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration);
    }).observe({ type: 'longtask', buffered: true });
  });
  const out = {};
  let t0 = Date.now();
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Qualité\u00a0: 5'), { timeout: 60000 });
  out.open = Date.now() - t0;
  const input = await page.$('#upload');
  // One key on a slider, timed until both views show a URL holding
  // `shown` (and the summary `said`, when given).
  const keyStep = async (slider, key, shown, said = '') => {
    await page.focus(slider);
    const s0 = Date.now();
    await page.keyboard.press(key);
    await page.waitForFunction((shown, said) => {
      const drawn = (id) => {
        const e = document.getElementById(id);
        return (e.dataset.shown || '').includes(shown) && e.complete && e.naturalWidth > 0;
      };
      return document.getElementById('summary').textContent.includes(said) && drawn('rebuilt') && drawn('third');
    }, { polling: 'raf', timeout: 120000 }, shown, said);
    return Date.now() - s0;
  };
  const step = (n) => keyStep('#slider', 'ArrowRight', 'q=' + n + '&', 'Qualité\u00a0: ' + n + ' ');
  const curveDone = async () => {
    // The curve's points, until they stop coming for two seconds.
    let last = -1, since = Date.now(), at = Date.now();
    for (;;) {
      const n = await page.$$eval('#curve circle', (c) => c.length);
      if (n !== last) last = n, at = Date.now();
      if (Date.now() - at > 2000 && n > 0) return at - since;
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const before = rssOfChromium();
  t0 = Date.now();
  await input.uploadFile(phone);
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: phone.jpg'), { timeout: 120000 });
  out.upload = Date.now() - t0;
  await page.select('#colour', '420');
  await page.waitForFunction(() => /Image\u00a0: phone.jpg[^]*4:2:0/.test(document.getElementById('summary').textContent), { timeout: 120000 });
  // A step at once, while the curve is being computed.
  out.busyStep = await step(Number(await page.$eval('#slider', (e) => e.value)) + 1);
  out.curve = await curveDone();
  const steps = [];
  for (let i = 0; i < 3; ++i) steps.push(await step(Number(await page.$eval('#slider', (e) => e.value)) + 1));
  out.step = Math.min(...steps);
  const img = await (await page.$('#rebuilt')).boundingBox();
  t0 = Date.now();
  await page.mouse.click(img.x + img.width / 3, img.y + img.height / 3);
  await page.waitForFunction(() => document.getElementById('block-title').textContent.startsWith('Le bloc') &&
    document.querySelectorAll('#coefficients td').length === 64, { timeout: 60000 });
  out.click = Date.now() - t0;
  // The file's own block, read once by the first click: a second click,
  // to its stored block shown (the file's coefficients and code words).
  const storedNow = () => page.$eval('#stored', (e) => e.textContent);
  await page.waitForFunction(() => document.getElementById('stored').textContent.includes('dans le fichier'),
    { timeout: 60000 });
  const storedBefore = await storedNow();
  t0 = Date.now();
  await page.mouse.click(img.x + (2 * img.width) / 3, img.y + (2 * img.height) / 3);
  await page.waitForFunction((was) => { const t = document.getElementById('stored').textContent;
    return t !== was && t.includes('dans le fichier'); }, { timeout: 60000 }, storedBefore);
  out.storedClick = Date.now() - t0;
  out.memory = (rssOfChromium() - before) / (4000 * 3000);
  // The progressive file of the same photo: once coded, a step of the
  // scans' slider (both views of the picture after that scan), best of three.
  await page.click('#progressive');
  await page.waitForFunction(() => !document.getElementById('scan-label').hidden &&
    Number(document.getElementById('scan').max) > 3 &&
    (document.getElementById('rebuilt').dataset.shown || '').includes('kind=scan&') &&
    document.getElementById('rebuilt').complete, { timeout: 300000 });
  const scanStep = async () =>
    keyStep('#scan', 'ArrowLeft', 'scan=' + (Number(await page.$eval('#scan', (e) => e.value)) - 1) + '&');
  const scanSteps = [];
  for (let i = 0; i < 3; ++i) scanSteps.push(await scanStep());
  out.scan = Math.min(...scanSteps);
  await page.click('#progressive');
  await input.uploadFile(small);
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: small.jpg'), { timeout: 60000 });
  await curveDone();
  const smallSteps = [];
  for (let i = 0; i < 3; ++i) smallSteps.push(await step(Number(await page.$eval('#slider', (e) => e.value)) + 1));
  out.smallStep = Math.min(...smallSteps);
  out.longest = await page.evaluate(() => window.longest);
  await page.close();
  return out;
}

const siteFigures = await measure(`http://127.0.0.1:${server.address().port}/`);
const labFigures = await measure(labAddress);
await browser.close();
lab.kill('SIGTERM');
server.close();

let bytes = 0, gzipped = 0;
for (const f of readdirSync(site, { recursive: true })) {
  const p = join(site, f);
  if (!statSync(p).isFile()) continue;
  bytes += statSync(p).size;
  gzipped += gzipSync(readFileSync(p)).length;
}
const wasm = statSync(join(site, 'dctimage-engine.wasm')).size;
const ms = (v) => `${v} ms`;
console.log(`cjpeg -quality 50 -sample 2x2 + djpeg of the photo: ${peer.toFixed(0)} ms`);
console.log('what                         site      native lab (1 core)  site/lab  site/peer  lab/peer');
for (const [key, what] of [['upload', 'upload to first figures'], ['curve', 'the curve drawn'], ['step', 'a slider step'],
  ['busyStep', 'a step during the curve'],
  ['click', 'a block click'], ['storedClick', 'a stored block, 2nd click'], ['scan', 'a scan step (progressive)'], ['smallStep', 'a step, 1 megapixel'],
  ['open', 'page open to figures']]) {
  const s = siteFigures[key], l = labFigures[key];
  console.log(`${what.padEnd(28)} ${ms(s).padEnd(9)} ${ms(l).padEnd(20)} ${(s / l).toFixed(2).padEnd(9)} ` +
    `${(s / peer).toFixed(2).padEnd(10)} ${(l / peer).toFixed(2)}`);
}
console.log(`longest task of the page's main thread: site ${siteFigures.longest.toFixed(0)} ms, lab ${labFigures.longest.toFixed(0)} ms`);
console.log(`the browser's memory for the photo: site ${siteFigures.memory.toFixed(1)} bytes a pixel, lab ${labFigures.memory.toFixed(1)}`);
console.log(`the site: ${(bytes / 1e6).toFixed(2)} MB (${(gzipped / 1e6).toFixed(2)} MB gzipped), the .wasm ${(wasm / 1e6).toFixed(2)} MB`);
rmSync(work, { recursive: true, force: true });
