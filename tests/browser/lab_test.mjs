// The lab's page in a real browser (Debian's chromium, headless, driven by
// puppeteer-core): the page loads with the token; the slider moved by the
// keyboard shows the figures /api/code gives; a clicked block shows the
// coefficients of dctimage --explain --json; a PNG upload shows the picture
// and a bad file the command line's message; no request leaves the
// machine and the console logs no error; a screenshot is saved.
//   usage: node lab_test.mjs DCTIMAGE EXAMPLES_DIR [SCREENSHOT] [--site SITE_DIR] [--rules FRENCH_RULES]
// With --site, the same page from the static site (the browser build's
// SITE_DIR, served by a plain static server made here), its engine in the
// tab's worker: every check the same, but those of the server's token,
// and no request may reach /api/ of any server. The native lab (DCTIMAGE)
// is then the oracle the page's numbers are compared with.
// Exits 77 (skipped) when chromium or puppeteer-core is missing.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve as resolvePath } from 'node:path';
import { createInterface } from 'node:readline';
import http from 'node:http';

const flag = (name) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? resolvePath(process.argv[at + 1]) : null;
};
const site = flag('--site'), rules = flag('--rules');
const [dctimage, examples, screenshot] = process.argv.slice(2)
  .filter((a, i, all) => !['--site', '--rules'].includes(a) && !['--site', '--rules'].includes(all[i - 1]))
  .map((a) => resolvePath(a));
const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(existsSync);
let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch (e) {
  console.log('skipped: puppeteer-core is not installed (npm ci in tests/browser)');
  process.exit(77);
}
if (!chromium) {
  console.log('skipped: chromium is not installed');
  process.exit(77);
}

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
}

// The page's geometry, one table of rows read from the page where the tour
// has set up what each needs (a picture, a size, a turned photo): each row
// a check, and the table printed whole at the end.
const geometryRows = [];
function geometryRow(ok, what) {
  geometryRows.push([ok, what]);
  check(ok, what);
}

// The page's texts as a learner reads them at points of the tour (what is
// shown, and the tooltips, labels and alternative texts), checked at the
// end by the rules every text of dctimage keeps (french_rules, given by
// --rules).
const pageTexts = [];
async function readTexts(p, when) {
  pageTexts.push(`== ${when}\n` + await p.evaluate(() => document.body.innerText + '\n' +
    [...document.querySelectorAll('[title], [aria-label], [placeholder], [alt]')]
      .map((e) => [e.title, e.getAttribute('aria-label'), e.placeholder, e.alt].filter(Boolean).join('\n')).join('\n')));
}

const work = mkdtempSync(join(tmpdir(), 'lab-browser-'));
// 6 GiB of memory: under the sanitizers a step of the phone's photo takes
// seconds, and the page's requests of one step (figures, views, the curve
// in the background) must not wait past the 5 s that gets a 503.
const lab = spawn(dctimage, ['--serve', '--port', '0', '--memory', '6144', join(examples, 'camera.png'),
  join(examples, 'coffee.png'), join(examples, 'rocket.jpg')], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
// However the test ends, the lab ends with it.
process.on('exit', () => lab.kill('SIGKILL'));
const deadline = setTimeout(() => {
  console.log('FAIL the test ran past its time limit');
  lab.kill('SIGKILL');
  process.exit(1);
}, 180000);
const address = await new Promise((resolve, reject) => {
  createInterface({ input: lab.stdout }).once('line', resolve);
  lab.once('exit', () => reject(new Error('the lab did not start')));
});
const url = new URL(address);
const labOrigin = url.origin, token = url.searchParams.get('token');
const api = async (path) => {
  const response = await fetch(labOrigin + path, { headers: { Authorization: 'Bearer ' + token } });
  return response.json();
};
// The static site: any file of the folder as it is, and a record of any
// request for /api/, which no server may see.
const apiRequests = [];
let page0 = address, origin = labOrigin;
// The site from a plain static server on a port of its own; engineTail,
// when given, is appended to the engine's script (a test's wrapper of it,
// served as the file is: no interception, which a worker's requests may
// slip past).
let rebuilt = false;  // the static servers serve another build of the site
const serveSite = async (engineTail = '') => {
  const types = { html: 'text/html; charset=utf-8', js: 'text/javascript', css: 'text/css', wasm: 'application/wasm',
    json: 'application/json', png: 'image/png', jpg: 'image/jpeg' };
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path.startsWith('/api/')) apiRequests.push(path);
    const file = join(site, path === '/' ? 'index.html' : path);
    if (path.includes('..') || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[file.split('.').pop()] || 'application/octet-stream' });
    let body = path === '/dctimage-engine.js' ? readFileSync(file, 'utf8') + engineTail : readFileSync(file);
    // The site as another build of it would be: its worker's cache named
    // otherwise, its page marked.
    if (rebuilt && path === '/sw.js') body = readFileSync(file, 'utf8').replace(/dctimage-lab-[0-9a-f]+/, 'dctimage-lab-rebuilt');
    if (rebuilt && (path === '/' || path === '/index.html'))
      body = readFileSync(file, 'utf8').replace('<title>', '<meta name="dctimage-build" content="rebuilt">\n<title>');
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  return 'http://127.0.0.1:' + server.address().port;
};
if (site) {
  origin = await serveSite();
  page0 = origin + '/';
}
// What the summary's lines say for a /api/code object, as summaryText writes them.
// The exit status of a command the page shows, run in the examples' folder
// (its output files in a scratch folder).
const runCommand = (command) => {
  const args = command.split(' ').slice(1).map((a) => (/\.(png|jpg|txt)$/.test(a) && !a.startsWith('coffee') &&
    !a.startsWith('camera') && !a.startsWith('rocket') ? join(work, a) : a));
  try {
    execFileSync(dctimage, args, { cwd: examples, stdio: 'ignore' });
    return 0;
  } catch (e) {
    return e.status;
  }
};
const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');

let browser;
const outside = [], errors = [];
try {
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-default-apps', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1366, height: 768 });
  page.on('request', (request) => {
    const u = new URL(request.url());
    if (u.origin !== origin) outside.push(request.url());
  });
  page.on('console', (message) => {
    // The bad upload's 400 is the answer the page shows: the one error expected.
    if (message.type() === 'error' && !/status of 400/.test(message.text())) errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));

  await page.goto(page0, { waitUntil: 'networkidle0' });
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Qualité\u00a0: 5'));
  check(true, 'the page opens at quality 5 on the first picture');
  check(await page.$eval('#colour-grey', (e) => !e.hidden && e.textContent.includes('en gris')),
    'on a grey picture the colour stage says it is grey');
  if (!site) {
    check(!page.url().includes('token='), 'the token is taken out of the address bar');
    check((await page.evaluate(() => document.cookie)) === '', 'the lab sets no cookie');
    await page.reload({ waitUntil: 'networkidle0' });
    await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Qualité\u00a0: 5'));
    check(true, 'after a reload the tab still has its token');
  }

  // The slider, by the keyboard: 5 -> 8.
  await page.focus('#slider');
  for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Qualité\u00a0: 8'));
  const summary = await page.$eval('#summary', (e) => e.textContent);
  const code = await api('/api/code?picture=1&q=8');
  check(summary.includes(`Coefficients non nuls\u00a0: ${grouped(code.nonzero)} sur ${grouped(code.coefficients)}`),
    'the non-zero coefficients shown are /api/code\'s');
  check(summary.includes(`Taille codée\u00a0: ${grouped(code.bits)} bits (${grouped(code.bytes)} octets)`),
    'the bits and bytes shown are /api/code\'s');
  check(summary.includes(`PSNR\u00a0: ${code.psnr_db.toFixed(2).replace('.', ',')} dB, erreur maximale\u00a0: ${code.max_error}`),
    'the PSNR and largest error shown are /api/code\'s');
  // The headline, built from the JSON's fields (not read out of the summary's text).
  // and the .jpg's own size beside its data's, that of the file --jpeg writes
  const jpegFile = join(work, 'q8.jpg');
  execFileSync(dctimage, ['-q', '8', '--jpeg', jpegFile, 'camera.png'], { cwd: examples });
  const q8Bytes = readFileSync(jpegFile).length;
  await page.waitForFunction(() => document.getElementById('headline').textContent.includes('avec ses en-têtes'),
    { timeout: 20000 }).catch(() => {});
  const headline = await page.$eval('#headline', (e) => e.textContent);
  check(headline === `Taille codée\u00a0: ${grouped(code.bytes)}\u00a0octets de données, le .jpg ${grouped(q8Bytes)}` +
    `\u00a0octets avec ses en-têtes (${grouped(code.bits)}\u00a0bits), ` +
    `${code.ratio.toFixed(1).replace('.', ',')}\u00a0: 1, ${code.bits_per_pixel.toFixed(3).replace('.', ',')}\u00a0bit par pixel\u202f; ` +
    `PSNR\u00a0: ${code.psnr_db.toFixed(2).replace('.', ',')}\u00a0dB, erreur maximale\u00a0: ${code.max_error}`,
  'the headline is the JSON\'s figures: ' + headline);
  check(summary === execFileSync(dctimage, ['-q', '8', 'camera.png'], { cwd: examples, encoding: 'utf8' }),
    'the figures are the summary dctimage prints');

  // A block clicked on the rebuilt picture: block 3,7.
  // The panes show views: the picture reduced to fit, not its full PNG.
  const src = await page.$eval('#rebuilt', (e) => e.dataset.shown);
  check(src.includes('/api/view?') && !src.includes('/api/image?'), 'the panes show views of the picture (/api/view)');
  const img = await page.$('#rebuilt');
  const box = await img.boundingBox();  // the whole of camera.png, at whatever scale fits the pane
  await page.mouse.click(box.x + ((3 * 8 + 4) / 512) * box.width, box.y + ((7 * 8 + 4) / 512) * box.height);
  await page.waitForFunction(() => document.getElementById('block-title').textContent.startsWith('Le bloc 3,7'));
  const shown = await page.$$eval('#coefficients td', (cells) => cells.map((c) => Number(c.textContent)));
  const explain = JSON.parse(execFileSync(dctimage, ['-q', '8', '--explain', '3,7', '--json', 'camera.png'],
    { cwd: examples, encoding: 'utf8' }));
  check(JSON.stringify(shown) === JSON.stringify(explain.coefficients),
    'the inspector\'s coefficients are dctimage --explain --json\'s');
  await readTexts(page, 'a block chosen');
  // The arrow keys move the mark to the next block.
  await page.focus('#views .pane');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.getElementById('block-title').textContent.startsWith('Le bloc 4,7'));
  check(true, 'the arrow keys move the block');

  // An upload of a PNG, then of a bad file.
  const png = join(work, 'edge.png');
  execFileSync(dctimage, ['-q', '0', '-o', png, join(examples, 'edge', 'table.txt')]);
  const input = await page.$('#upload');
  await input.uploadFile(png);
  await page.waitForFunction(() => document.getElementById('picture').selectedOptions[0].textContent.startsWith('edge.png'));
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: edge.png'));
  check(true, 'an uploaded PNG is shown and coded');
  const bad = join(work, 'bad.png');
  writeFileSync(bad, 'not a picture at all');
  await input.uploadFile(bad);
  let message = '';
  try {
    message = execFileSync(dctimage, [bad], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    message = e.stderr.replace(/^dctimage: /, '').trim().replace(bad, 'bad.png');
  }
  await page.waitForFunction((m) => document.getElementById('status').textContent === m, {}, message);
  check(true, 'a bad file shows the command line\'s message: ' + message);
  // The refusal stays through the next results: a slider step codes the
  // picture shown again, and the learner still reads why theirs is missing.
  const before = await page.$eval('#summary', (e) => e.textContent.match(/Qualité\u00a0: (\d+)/)[1]);
  await page.focus('#slider');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((q) => !document.getElementById('summary').textContent.includes('Qualité\u00a0: ' + q + '\n'), {}, before);
  await new Promise((r) => setTimeout(r, 300));
  check(await page.$eval('#status', (e, m) => e.textContent.includes(m), message),
    'a refused upload\'s message is still shown after a slider step');

  // Exercises on the chosen block, « Exercices » on: the stages holding the
  // answers hidden; every question the command line's for the same block
  // (the sheet's command shown, run with --json: the same question, rule
  // and working), answered right with the command line's answer, then
  // wrong; the score kept in the address.
  await page.$eval('#rebuilt', (e) => e.scrollIntoView({ block: 'center' }));
  const pane = await (await page.$('#rebuilt')).boundingBox();
  await page.mouse.click(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await page.waitForFunction(() => !document.getElementById('exercise-body').hidden &&
    document.getElementById('exercise-question').textContent.startsWith('Question 1'), { timeout: 60000 });
  await page.click('#exercise-mode');
  const hidden = await page.evaluate(() => ['stage-quant', 'stage-zigzag', 'stage-file'].every((id) =>
    getComputedStyle(document.getElementById(id)).display === 'none') &&
    getComputedStyle(document.querySelector('#block-title .answer')).display === 'none');
  check(hidden, 'exercises on: the quantisation, the zig-zag, the file and the block\'s bits are hidden');
  const sheetCommand = await page.$eval('#exercise-command', (e) => e.textContent);
  const cliArgs = sheetCommand.split(' ').slice(1).map((a) =>
    (/\.(png|jpg)$/.test(a) && !/^(coffee|camera|rocket)/.test(a) ? join(work, a) : a));
  const cli = JSON.parse(execFileSync(dctimage, [...cliArgs, '--json'], { cwd: examples, encoding: 'utf8' })).exercises;
  const sheetText = execFileSync(dctimage, cliArgs, { cwd: examples, encoding: 'utf8' });
  const answer = async (text) => {
    await page.$eval('#exercise-answer', (e, t) => { e.value = t; }, text);
    await page.click('#exercise-check');
    return page.$eval('#exercise-said', (e) => e.textContent);
  };
  const wrongOf = { entier: (a) => String(Number(a) + 1000), 'plage/catégorie': (a) => (a === '15/15' ? '0/1' : '15/15'),
    bits: (a) => a + '1' };
  const kinds = [];
  for (let pass = 0; pass < 2; ++pass) {
    for (let i = 0; i < cli.length; ++i) {
      const q = cli[i];
      const shown = await page.evaluate(() => ({ question: document.getElementById('exercise-question').textContent,
        rule: document.getElementById('exercise-rule').textContent,
        working: document.getElementById('exercise-working').textContent }));
      const typed = pass === 0 ? (q.form === 'entier' ? q.answer.replace('-', '−') : q.answer) : wrongOf[q.form](q.answer);
      const said = await answer(typed);
      const ok = shown.question.endsWith(q.question) && shown.rule === q.rule && shown.working === q.working &&
        sheetText.includes(q.question) && (pass === 0 ? said === 'Juste.' : said.startsWith('Faux'));
      if (!ok) check(false, `exercise ${q.kind} (${pass ? 'wrong' : 'right'}): ${typed} → ${said} | ${shown.question}`);
      if (pass === 0) kinds.push(q.kind);
      await page.click('#exercise-next');
    }
  }
  const score = await page.$eval('#exercise-score', (e) => e.textContent);
  check(kinds.join(' ') === 'dc ac zigzag symbol dc_diff bits total' &&
    score === `Score pour ce bloc\u00a0: ${cli.length} sur ${cli.length}` &&
    decodeURIComponent(new URL(page.url()).hash).includes(`score=${cli.length}/${cli.length}`),
    `exercises of every kind, each the command line's, answered right then wrong, the score kept: ${kinds.join(' ')} | ` +
    `${score} | ${new URL(page.url()).hash}`);
  await page.click('#exercise-show');
  check(await page.$eval('#exercise-working', (e) => !e.hidden && e.textContent.includes('⌊')), 'an exercise shows its working');

  await readTexts(page, 'the exercises');
  // A block's sheet to print: the panes and controls left out, the chain's
  // stages whole, the pixels' greys and the DCT's colours printed as shown,
  // its matrices text; at most two A4 pages. With exercises on, the
  // questions with a box for each answer.
  await page.click('#exercise-mode');  // off
  await page.emulateMediaType('print');
  const printed = await page.evaluate(() => ({
    views: getComputedStyle(document.getElementById('views')).display,
    controls: getComputedStyle(document.getElementById('controls')).display,
    exact: getComputedStyle(document.querySelector('#lesson td') || document.body).printColorAdjust,
    matrices: document.querySelectorAll('#m-pixels td, #m-dct td, #m-quant td').length,
    dct: getComputedStyle(document.querySelector('#m-dct .signed td')).backgroundColor,
    nonzero: getComputedStyle(document.querySelector('#m-quant td.nonzero')).outlineStyle,
  }));
  const pageCount = (pdf) => (Buffer.from(pdf).toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;
  const pages = pageCount(await page.pdf({ format: 'A4', printBackground: false }));
  await page.emulateMediaType('screen');
  await page.click('#exercise-mode');  // on
  await page.emulateMediaType('print');
  const sheet = await page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('exercise-sheet')).display,
    boxes: document.querySelectorAll('#exercise-sheet .blank').length,
    quant: getComputedStyle(document.getElementById('stage-quant')).display,
  }));
  const sheetPages = pageCount(await page.pdf({ format: 'A4', printBackground: false }));
  await page.emulateMediaType('screen');
  await page.click('#exercise-mode');  // off
  console.log(`a block's sheet: ${pages} A4 pages; with exercises, ${sheetPages}`);
  check(printed.views === 'none' && printed.controls === 'none' && printed.exact === 'exact' && printed.matrices >= 192 &&
    printed.dct === 'rgba(0, 0, 0, 0)' && printed.nonzero === 'solid' && pages > 0 && pages <= 2,
    'a block\'s sheet prints its stages on at most two A4 pages, black on white, the pixels\' greys kept, the ' +
    'coefficients not 0 boxed: ' + JSON.stringify(printed) + ', ' + pages + ' pages');
  check(sheet.shown === 'block' && sheet.boxes === cli.length && sheet.quant === 'none' && sheetPages <= 2,
    'with exercises on, the sheet prints every question with a box to fill in: ' + JSON.stringify(sheet) + ', ' +
    sheetPages + ' pages');

  // A link reopens the lesson, every setting from the address' fragment,
  // in a page of its own: picture, tables, quality, sampling, component,
  // coding options, block, the stage in view, the exercise and its score;
  // the address written again from what is shown says the same.
  const linked = await browser.newPage();
  await linked.setViewport({ width: 1366, height: 768 });
  const fragment = '#picture=coffee.png&tables=standard&q=60&colour=422&component=Cb&block=3,2&optimize=1&' +
    'dct_keep=10&stage=stage-zigzag&exercise=2&score=1/1';
  await linked.goto(page0 + fragment, { waitUntil: 'networkidle0' });
  await linked.waitForFunction(() => /Image\u00a0: coffee.png[^]*4:2:2[^]*Qualité\u00a0: 60 /.test(document.getElementById('summary').textContent) &&
    document.getElementById('block-title').textContent.startsWith('Le bloc 3,2 de Cb') &&
    document.getElementById('exercise-question').textContent.startsWith('Question 2'), { timeout: 60000 });
  const reopened = await linked.evaluate(() => ({
    command: document.getElementById('command').textContent,
    exercising: document.body.classList.contains('exercising'),
    score: document.getElementById('exercise-score').textContent,
    stage: Math.abs(document.getElementById('stage-zigzag').getBoundingClientRect().top) < 5,
    download: document.getElementById('get-jpeg').download,
    kept: document.querySelector('#kept table').classList.contains('squares'),
  }));
  check(reopened.command.includes('--standard -q 60 --colour 422 --optimize --explain 3,2 --component Cb --dct-keep 10') &&
    reopened.exercising && reopened.score.endsWith('1 sur 1') && reopened.stage &&
    reopened.download === 'coffee-norme-q60-422-optimise.jpg' && reopened.kept,
    'a link reopens picture, tables, quality, sampling, component, options, block, stage and exercise; the .jpg ' +
    'named by its settings; the block from its first terms as grey squares: ' +
    JSON.stringify(reopened));
  // « ajusté » fills the pane by any scale: coffee.png's 600 × 400 meets
  // the pane's width or its height, to the pixel.
  const fit = await linked.evaluate(() => {
    const pane = document.querySelector('.pane'), img = document.getElementById('rebuilt');
    return { zoom: document.getElementById('zoom').value, pane: [pane.clientWidth, pane.clientHeight],
      shown: [parseFloat(img.style.width), parseFloat(img.style.height)] };
  });
  geometryRow(fit.zoom === 'fit' && (Math.abs(fit.shown[0] - fit.pane[0]) <= 1 || Math.abs(fit.shown[1] - fit.pane[1]) <= 1) &&
    fit.shown[0] <= fit.pane[0] + 1 && fit.shown[1] <= fit.pane[1] + 1,
    '«\u202fajusté\u202f» fills the pane: ' + JSON.stringify(fit));
  // Matrices side by side keep their rows level, whatever their captions.
  const level = await linked.evaluate(() => ['m-quant', 'kept', 'm-back'].map((id) => {
    const tables = [...document.getElementById(id).querySelectorAll('table')];
    if (tables.length < 2) return id + ': one table';
    for (let r = 0; r < 8; ++r) {
      const tops = tables.map((t) => t.rows[r].getBoundingClientRect().top);
      if (Math.max(...tops) - Math.min(...tops) > 1) return `${id}: row ${r} at ${tops.join(', ')}`;
    }
    return '';
  }).filter((m) => m));
  geometryRow(level.length === 0, 'side-by-side matrices keep their rows level' + (level.length ? ': ' + level.join('; ') : ''));
  // The loupe on that Cb block of 4:2:2 (16 × 8 picture pixels at 48,16):
  // two blocks around it each way as far as the picture goes, pixels 16 to
  // 95 across and 0 to 39 down, at ×3, the block framed where it lies.
  await linked.waitForFunction(() => [...document.querySelectorAll('.loupe-box img')].every((i) => i.complete &&
    i.naturalWidth > 0), { timeout: 60000 });
  const loupe = await linked.evaluate(() => {
    const f = document.querySelector('.loupe-frame').style, i = document.getElementById('loupe-rebuilt');
    return [f.left, f.top, f.width, f.height, i.naturalWidth, i.naturalHeight, i.style.width].join(' ');
  });
  geometryRow(loupe === '96px 48px 48px 24px 80 40 240px', 'the loupe: the block and its neighbours, its own pixels at ×3, framed: ' +
    loupe);
  await new Promise((r) => setTimeout(r, 400));  // the stage in view, read after scrolling
  const rewritten = decodeURIComponent(new URL(linked.url()).hash);
  check(rewritten === decodeURIComponent(fragment), 'the address written from the view shown: ' + rewritten);
  await linked.close();
  // A link to an upload, opened where the picture is not: it asks for
  // the picture, and once one of that name is sent, reopens the lesson.
  const holiday = join(work, 'holiday.png');
  copyFileSync(join(examples, 'coffee.png'), holiday);
  const elsewhere = await browser.newPage();
  await elsewhere.setViewport({ width: 1366, height: 768 });
  await elsewhere.goto(page0 + '#picture=holiday.png&upload=1&q=7&block=2,1', { waitUntil: 'networkidle0' });
  await elsewhere.waitForFunction(() => document.getElementById('status').textContent.includes('envoyez-la ici'),
    { timeout: 60000 });
  await (await elsewhere.$('#upload')).uploadFile(holiday);
  await elsewhere.waitForFunction(() => /Image\u00a0: holiday.png[^]*Qualité\u00a0: 7 /.test(document.getElementById('summary').textContent) &&
    document.getElementById('block-title').textContent.startsWith('Le bloc 2,1'), { timeout: 60000 });
  check(true, 'a link to an upload asks for the picture, and reopens the lesson once it is sent');
  await elsewhere.close();

  // Back to the first picture, a block marked, for the screenshot.
  await page.select('#picture', '2');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: coffee.png'));
  // A colour picture opens in 4:2:0, as cameras write it.
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('4:2:0'));
  check((await page.$eval('#colour', (e) => e.value)) === '420', 'a colour picture opens in 4:2:0');
  // Its planes at one scale, each at its own size: in 4:2:0 the chroma
  // planes half as wide and half as tall as Y.
  await page.click('#planes summary');
  await page.waitForFunction(() => ['Y', 'Cb', 'Cr'].every((k) => {
    const e = document.getElementById('plane-' + k);
    return (e.dataset.shown || '').includes('colour=420') && e.complete && e.naturalWidth > 0;
  }));
  const sizes = await page.$$eval('.planes img', (imgs) => imgs.map((e) => [e.naturalWidth, e.naturalHeight]));
  check(sizes[1][0] === Math.ceil(sizes[0][0] / 2) && sizes[2][1] === Math.ceil(sizes[0][1] / 2),
    'the planes at their own sizes: ' + JSON.stringify(sizes));
  // The pointer on Y: its pixel's conversion, /api/pixel's.
  await page.$eval('#plane-Y', (e) => e.scrollIntoView({ block: 'center' }));
  const yBox = await (await page.$('#plane-Y')).boundingBox();
  await page.mouse.move(yBox.x + yBox.width / 4 + 0.5, yBox.y + yBox.height / 4 + 0.5);
  await page.waitForFunction(() => document.getElementById('pixel').textContent.startsWith('pixel '));
  const pointed = await page.$eval('#pixel', (e) => e.textContent);
  const at = pointed.match(/^pixel (\d+),(\d+)/);
  const conversion = await api(`/api/pixel?picture=2&x=${at[1]}&y=${at[2]}`);
  check(pointed.includes(`R ${conversion.rgb[0]}, V ${conversion.rgb[1]}, B ${conversion.rgb[2]}`) &&
    pointed.includes(`>> 16 = ${conversion.cb.value}`), 'the pointer\'s pixel and its conversion are /api/pixel\'s');
  await page.click('#planes summary');  // closed again: each plane is a coding
  // The block grid, and in 4:2:0 the MCU grid too, on every picture.
  await page.click('#grid');
  const grids = await page.$$eval('.stage .grid', (gs) => gs.map((g) => !g.hidden && (g.style.backgroundImage.match(/repeating-linear-gradient/g) || []).length));
  // (at half size the 8x8 lines, 4 screen pixels apart, are left out; the MCU lines stay)
  check(grids.length === 3 && grids.every((n) => n === 2), 'the MCU grid on the three pictures at half size');
  await page.$eval('#rebuilt', (e) => e.scrollIntoView({ block: 'center' }));
  const coffee = await (await page.$('#rebuilt')).boundingBox();
  await page.mouse.click(coffee.x + (150 / 600) * coffee.width, coffee.y + (100 / 400) * coffee.height);
  await page.waitForFunction(() => document.getElementById('block-title').textContent.startsWith('Le bloc 18,12'));
  await page.waitForNetworkIdle();
  await readTexts(page, 'a colour picture, a pixel pointed at');
  // The block's DCT before quantisation and its zig-zag, as the API gives
  // them; the command that gives what is shown.
  const q8 = await page.$eval('#quality', (e) => e.value);
  const walk8 = JSON.parse(execFileSync(dctimage, ['-q', q8, '--colour', '420', '--explain', '18,12', '--json', 'coffee.png'],
    { cwd: examples, encoding: 'utf8' }));
  check((await page.$$eval('#dct td', (cells) => cells.length)) === 64, 'the DCT before quantisation has its 64 cells');
  check(await page.$$eval('.plane-mark', (marks) => marks.length === 3 && marks.every((m) => m.style.display === 'block' &&
    Math.abs(parseFloat(m.style.left) / m.parentElement.querySelector('img').offsetWidth - 144 / 600) < 1e-9)),
  'the chosen block is marked on the three planes');
  check((await page.$eval('#zigzag', (e) => e.textContent)) === walk8.zigzag.join(' '), 'the zig-zag is the API\'s');
  // The DC line says what is taken off the DC and which block it is compared with.
  const dcLine = await page.$eval('#walk tfoot', (e) => e.textContent);
  check(dcLine.includes(`le décalage de niveau de 128`) &&
    dcLine.includes(`le bloc codé juste avant dans la passe, ${walk8.previous_block.join(',')} de Y, a pour DC codé ` +
      `${String(walk8.previous_coded_dc).replace(/^-/, '\u2212')}`), 'the DC line names the block it is compared with: ' + dcLine);
  const command = await page.$eval('#command', (e) => e.textContent);
  check(command === `dctimage -q ${q8} --colour 420 --explain 18,12 coffee.png`, 'the command shown: ' + command);
  // One Tab stop for the 64 steps and one for the symbols; the arrows inside.
  const stops = await page.evaluate(() => ({
    steps: [...document.querySelectorAll('#steps td')].filter((c) => c.tabIndex >= 0).length,
    symbols: [...document.querySelectorAll('#walk tbody tr')].filter((r) => r.tabIndex >= 0).length,
  }));
  await page.focus('#steps td');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowDown');
  const focused = await page.evaluate(() => [...document.querySelectorAll('#steps td')].indexOf(document.activeElement));
  check(stops.steps === 1 && stops.symbols === 1 && focused === 9,
    'one Tab stop a grid, the arrows inside: ' + JSON.stringify(stops) + ', cell ' + focused);
  // A step edited in place applies to the whole picture, as --steps would.
  const cell = await page.$('#steps td');
  await cell.click({ clickCount: 3 });
  await page.keyboard.type('30');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('table de steps.txt'));
  const editedSteps = walk8.steps.slice();
  editedSteps[0] = 30;
  const rows = [];
  for (let r = 0; r < 8; ++r) rows.push(editedSteps.slice(r * 8, r * 8 + 8).join(' '));
  writeFileSync(join(work, 'steps.txt'), rows.join('\n') + '\n');
  copyFileSync(join(examples, 'coffee.png'), join(work, 'coffee.png'));
  const stepsSummary = execFileSync(dctimage, ['--colour', '420', '--steps', 'steps.txt', 'coffee.png'],
    { cwd: work, encoding: 'utf8' });
  check((await page.$eval('#summary', (e) => e.textContent)) === stepsSummary,
    'an edited step gives the summary of --steps');
  check((await page.$eval('#command', (e) => e.textContent)).startsWith('dctimage --steps steps.txt --colour 420'),
    'the command names the edited table');
  // The curve of -q stays after a table edit, and says the table is not on it;
  // its points carry their qualities.
  check(await page.evaluate(() => document.querySelectorAll('#curve circle[data-quality]').length > 0 &&
    document.getElementById('curve-note').textContent.includes('la table modifiée n\'y est pas') &&
    [...document.querySelectorAll('#curve text')].some((t) => t.textContent === 'q 10')),
  'after a table edit the curve stays, says so, and names its points');
  await page.click('#reset-steps');
  await page.waitForFunction((q) => document.getElementById('summary').textContent.includes('Qualité\u00a0: ' + q + ' '), {}, q8);
  check(true, 'back to the table of -q');
  await page.waitForNetworkIdle();

  // The curve's ticks at round values (1, 2 or 5 x 10^n, all of one step),
  // and a click beside a dot chooses the point nearest to it on the screen.
  await page.$eval('#curve', (e) => e.scrollIntoView({ block: 'center' }));
  const qualityBefore = await page.$eval('#quality', (e) => e.value);
  const curve = await page.evaluate(() => {
    const svg = document.querySelector('#curve svg'), box = svg.getBoundingClientRect();
    const ticks = ['x', 'y'].map((a) => [...svg.querySelectorAll(`text[data-axis="${a}"]`)].map((t) => Number(t.dataset.tick)));
    const dots = [...svg.querySelectorAll('circle[data-quality]')].map((d) => {
      const r = d.getBoundingClientRect();
      return { q: Number(d.dataset.quality), x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    return { ticks, dots, box: { left: box.left, top: box.top } };
  });
  // Each axis: ticks one step apart, the step 1, 2 or 5 x 10^n, each tick a multiple of it.
  const roundAxis = (ticks) => {
    if (ticks.length < 3) return false;
    const step = ticks[1] - ticks[0], n = Math.floor(Math.log10(step) + 1e-9), m = step / 10 ** n;
    return [1, 2, 5].some((r) => Math.abs(m - r) < 1e-9) &&
      ticks.every((v, i) => Math.abs(v - ticks[0] - i * step) < step * 1e-6 && Math.abs(v / step - Math.round(v / step)) < 1e-6);
  };
  geometryRow(curve.ticks.every(roundAxis), 'the curve\'s ticks at round values: ' + JSON.stringify(curve.ticks));
  // The dot farthest from its nearest neighbour, clicked 6 px beside it
  // (outside its 4 px circle): no other dot is as near.
  const gap = (d) => Math.min(...curve.dots.filter((o) => o !== d).map((o) => Math.hypot(o.x - d.x, o.y - d.y)));
  const target = curve.dots.reduce((a, d) => (gap(d) > gap(a) ? d : a));
  const cx = target.x + 6, cy = target.y;
  const expected = target.q;
  await page.mouse.click(cx, cy);
  await page.waitForFunction((q) => document.getElementById('summary').textContent.includes('Qualité\u00a0: ' + q + ' '),
    { timeout: 60000 }, expected).catch(async () => {
    throw new Error('curve click: expected ' + expected + ', shown ' +
      (await page.$eval('#summary', (e) => e.textContent.match(/Qualité\u00a0: \d+/)[0])) + ' ' + JSON.stringify(target));
  });
  geometryRow(true, 'a click beside a dot of the curve chooses the nearest point (quality ' + expected + ')');
  await page.$eval('#quality', (e, q) => {
    e.value = q;
    e.dispatchEvent(new Event('change'));
  }, qualityBefore);
  await page.waitForFunction((q) => document.getElementById('summary').textContent.includes('Qualité\u00a0: ' + q + ' '),
    { timeout: 60000 }, qualityBefore);
  // The standard's tables and back: each keeps its own quality.
  await page.click('#standard');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('--standard') ||
    /Qualité\u00a0: 75 /.test(document.getElementById('summary').textContent), { timeout: 60000 });
  await page.click('#standard');
  await page.waitForFunction((q) => document.getElementById('summary').textContent.includes('Qualité\u00a0: ' + q + ' '),
    { timeout: 60000 }, qualityBefore);
  check(true, 'leaving the standard\'s tables gives back the quality the suite had (' + qualityBefore + ')');
  // The curve's rate on a logarithmic axis, and back.
  await page.click('#curve-log');
  check((await page.$eval('#curve svg', (e) => e.textContent)).includes('échelle logarithmique'), 'the curve\'s log axis');
  await page.click('#curve-log');
  // The curve is one Tab stop; at 8x the chosen block stays in view.
  check((await page.$$eval('#curve circle[tabindex="0"]', (d) => d.length)) === 1, 'the curve is one Tab stop');
  await page.select('#zoom', '8');
  await page.waitForFunction(() => {
    const pane = document.querySelector('.pane'), mark = pane.querySelector('.mark');
    const p = pane.getBoundingClientRect(), m = mark.getBoundingClientRect();
    return m.left >= p.left && m.right <= p.right && m.top >= p.top && m.bottom <= p.bottom;
  });
  check(true, 'at 8x the chosen block is on screen');
  await page.select('#zoom', 'fit');
  await page.waitForNetworkIdle();
  // Garder 1 coefficient: the DC alone, a flat block.
  await page.$eval('#keep', (e) => { e.value = 1; e.dispatchEvent(new Event('input')); });
  await page.waitForFunction(() => document.querySelector('#kept caption').textContent.includes('des 1 premiers'));
  const flat = await page.$$eval('#kept table:first-child td', (cells) => cells.map((c) => c.textContent));
  check(flat.length === 64 && flat.every((v) => v === flat[0]), 'one coefficient kept: the block is flat');
  await page.$eval('#keep', (e) => { e.value = 64; e.dispatchEvent(new Event('input')); });
  await page.waitForNetworkIdle();
  // All 64 terms of the DCT give the block back (the quantised rebuild, in
  // the quantisation stage, does not); the basis tiles carry the DCT's terms.
  await page.waitForFunction(() => document.querySelector('#kept caption').textContent.includes('des 64 premiers'));
  const keptError = await page.$$eval('#kept table:nth-child(2) td', (cells) => cells.map((c) => Number(c.textContent)));
  const tiles = await page.$$eval('#basis .hit', (hits) => hits.map((h) => h.textContent));
  check(keptError.length === 64 && keptError.every((v) => v === 0) && tiles[0] === String(Math.round(walk8.dct[0])),
    'the DCT stage rebuilds from the terms before quantisation: 64 give the block back; tile ' + tiles[0]);
  // The .jpg in hex: the block's framed bytes are those of its file_bits
  // in the file --jpeg writes.
  await page.click('#file summary');
  await page.waitForFunction(() => document.querySelectorAll('#hex .in-block').length > 0);
  const inFile = JSON.parse(execFileSync(dctimage, ['-q', q8, '--colour', '420', '--explain', '18,12', '--json',
    '--jpeg', join(work, 'hex.jpg'), 'coffee.png'], { cwd: examples, encoding: 'utf8' }));
  const fileBytes = readFileSync(join(work, 'hex.jpg'));
  const framed = await page.$$eval('#hex td span.in-block', (spans) => spans.map((e) => e.textContent));
  const want = [];
  for (let i = Math.floor(inFile.file_bits[0] / 8); i <= Math.floor((inFile.file_bits[1] - 1) / 8); ++i)
    want.push(fileBytes[i].toString(16).padStart(2, '0'));
  check(framed.join(' ') === want.join(' '), 'the hex view frames the block\'s file_bits: ' + framed.join(' '));
  check((await page.$eval('#hex tr', (e) => e.textContent)).startsWith('00000000ff d8'), 'the hex view starts at SOI');
  const boldBits = await page.$eval('#hex .bits', (e) => [...e.querySelectorAll('b')].map((b) => b.textContent).join(''));
  check(boldBits === inFile.symbols.map((sym) => sym.code + sym.extra).join(''),
    'the block\'s bits in the file are its code words and extra bits: ' + boldBits);
  // grouped by symbol, each code word marked, each group linked to its row
  const bitGroups = await page.$eval('#hex .bits', (e) => {
    const bs = [...e.querySelectorAll('b')];
    return { all: bs.length, owned: bs.filter((b) => b.dataset.symbol !== undefined).length,
      codes: bs.filter((b) => b.classList.contains('code')).map((b) => b.textContent).join('') };
  });
  await page.hover('#hex .bits b[data-symbol="1"]');
  const rowMarked = await page.$eval('#walk tbody tr:nth-child(2)', (r) => r.classList.contains('pointed'));
  await page.mouse.move(0, 0);
  check(bitGroups.owned === bitGroups.all && bitGroups.codes === inFile.symbols.map((sym) => sym.code).join('') && rowMarked,
    'the file\'s bits grouped by symbol, code words marked, a group pointed at marks its row: ' + JSON.stringify(bitGroups));
  // Texte plus grand enlarges the numbers and the pictures of the stages:
  // a matrix cell (15 px at the normal size), the hex view, the basis
  // image and the loupe.
  const grows = [['a matrix cell', '#dct td', 'font'], ['the hex view', '#hex table', 'font'],
    ['the basis image', '.basis img', 'width'], ['the loupe', '#loupe-original', 'width']];
  const grownSizes = () => page.evaluate((grows) => grows.map(([, sel, what]) => {
    const e = document.querySelector(sel);
    return what === 'font' ? parseFloat(getComputedStyle(e).fontSize) : e.getBoundingClientRect().width;
  }), grows);
  const small0 = await grownSizes();
  await page.click('#bigger');
  await new Promise((r) => setTimeout(r, 300));  // the loupe drawn again
  const large = await grownSizes();
  geometryRow(small0[0] >= 15 && grows.every((g, k) => large[k] > small0[k]),
    'Texte plus grand enlarges ' + grows.map(([name], k) => `${name} (${Math.round(small0[k])} → ${Math.round(large[k])})`).join(', '));
  // What the class must be told, one table of texts, each where the page
  // says it (a colour picture, a block chosen, its file open).
  const textRows = [
    ['#stage-dct', 'le terme continu (DC)\u00a0: 8 fois la moyenne du bloc'],
    ['#walk', '8 × 128 = 1\u202f024 dans le DC, divisé par le pas'],
    ['#stage-quant', 'le sous-échantillonnage de Cb et Cr en a déjà perdu'],
    ['#stage-dct', 'marquées\u00a0: les coefficients non nuls après la quantification de l\'étape 4'],
    ['#stage-zigzag', 'le couple (longueur de plage, catégorie)'],
    ['#stage-zigzag', 'ZRL (15/0) passe seize zéros d\'affilée'],
    ['#stage-zigzag', 'EOB (0/0, «\u00a0fin de bloc\u00a0»)'],
    ['#headline', 'octets de données, le .jpg'],
    ['#hex', 'symbole par symbole\u00a0: son mot de code souligné, puis ses bits supplémentaires'],
  ];
  const missing = await page.evaluate((rows) => rows.filter(([sel, text]) =>
    !document.querySelector(sel).textContent.replace(/\s+/g, (w) => (/[\u00a0\u202f]/.test(w) ? w : ' ')).includes(text))
    .map(([sel, text]) => `${sel}: ${text}`), textRows);
  check(missing.length === 0, `the table of texts the class must be told, ${textRows.length} rows` +
    (missing.length ? ': missing ' + missing.join(' | ') : ''));
  // On a projector (1920 x 1080) with Texte plus grand: no control and no
  // number under 20 px (its text, and a box or a slider's height).
  await page.setViewport({ width: 1920, height: 1080 });
  const small = await page.evaluate(() => {
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const under = [];
    for (const e of document.querySelectorAll('input, select, button, label, td, #summary, #headline, .help, #command')) {
      if (!shown(e)) continue;
      const size = parseFloat(getComputedStyle(e).fontSize);
      const box = e.getBoundingClientRect();
      const tiny = e.type === 'checkbox' || e.type === 'range' ? box.height < 20 : size < 20;
      if (tiny && !(e.type === 'file')) under.push(`${e.tagName.toLowerCase()}#${e.id || e.className}:${size}`);
    }
    return under;
  });
  check(small.length === 0, 'on a projector with Texte plus grand, nothing under 20 px' +
    (small.length ? ': ' + small.slice(0, 12).join(' ') : ''));
  await page.setViewport({ width: 1366, height: 768 });
  await page.click('#bigger');
  await page.click('#file summary');
  // Pointing at a symbol marks its coefficient: the first AC symbol's, in
  // the zig-zag grid and in the quantised coefficients.
  const firstAc = inFile.symbols.findIndex((sym) => sym.kind === 'AC');
  if (firstAc > 0) {
    await page.hover(`#walk tbody tr:nth-child(${firstAc + 1})`);
    const at = inFile.zigzag_order[inFile.symbols[firstAc].position];
    const marked = await page.$$eval('#coefficients td', (cells) => cells.map((c, k) => (c.classList.contains('pointed') ? k : -1)).filter((k) => k >= 0));
    check(marked.includes(at) && (await page.$eval('#zz-table', (t, k) => t.querySelectorAll('td')[k].classList.contains('pointed'), at)),
      'pointing at a symbol marks its coefficient: ' + JSON.stringify(marked));
    // And by keyboard: the zig-zag grid's coefficient focused marks its symbol's row.
    await page.mouse.move(0, 0);
    await page.$eval('#zz-table', (t, k) => t.querySelectorAll('td')[k].focus(), at);
    check(await page.$eval(`#walk tbody tr:nth-child(${firstAc + 1})`, (r) => r.classList.contains('pointed')),
      'a coefficient of the zig-zag grid reached by the keyboard marks its symbol');
  }
  // The standard's table (quality 50), from the API: the steps cells.
  await page.click('#standard-steps');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('table de steps.txt'));
  await page.waitForNetworkIdle();
  const standard50 = JSON.parse(execFileSync(dctimage, ['--standard', '-q', '50', '--colour', '420', '--explain', '18,12',
    '--json', 'coffee.png'], { cwd: examples, encoding: 'utf8' })).steps;
  const shownSteps = await page.$$eval('#steps td', (cells) => cells.map((c) => Number(c.textContent)));
  check(shownSteps.join(',') === standard50.join(','), 'the standard\'s table button gives --standard -q 50\'s steps');
  // In colour, each component its own table: the figures of --standard -q 50.
  const standardRun = JSON.parse(execFileSync(dctimage, ['--standard', '-q', '50', '--colour', '420', '--json', 'coffee.png'],
    { cwd: examples, encoding: 'utf8' }));
  const standardBytes = standardRun.bytes.toLocaleString('fr-FR').replace(/\s/g, ' ');
  await page.waitForFunction((text) => document.getElementById('summary').textContent.replace(/\s/g, ' ').includes(text),
    { timeout: 10000 }, `(${standardBytes} octets)`).catch(() => {});
  check((await page.$eval('#summary', (e) => e.textContent)).replace(/\s/g, ' ').includes(`(${standardBytes} octets)`),
    `the standard's tables in colour: ${standardBytes} bytes, as --standard -q 50 --colour 420`);
  await page.click('#reset-steps');
  await page.waitForNetworkIdle();
  // The damaged file: the chosen block's first byte set to 0 (the page's
  // proposal), the decoder's view and its lines in the summary, and a
  // command that runs.
  await page.click('#damage-apply');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Fichier abîmé\u00a0: l\'octet'));
  await page.waitForFunction(() => { const e = document.getElementById('decoded-img'); return e.complete && e.naturalWidth > 0; });
  const damageCommand = await page.$eval('#command', (e) => e.textContent);
  check(/--decoded décodée.png --damage \d+,0 /.test(damageCommand) && runCommand(damageCommand) === 0 &&
    (await page.$eval('#decoded-caption', (e) => e.textContent)).startsWith('Le .jpg abîmé'),
  'a damaged file: the decoder shows it, the summary says where it goes: ' + damageCommand);
  await page.click('#damage-repair');
  await page.click('#decoded');
  await page.waitForNetworkIdle();
  // Restart markers: the summary counts them in the size, as the command
  // shown (which runs) says; the curve stays the file's without them.
  await page.select('#restart', '1');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Reprises (--restart)'));
  const restartCommand = await page.$eval('#command', (e) => e.textContent);
  check(restartCommand.includes(' --restart 1 ') && runCommand(restartCommand) === 0 &&
    (await page.$eval('#curve-note', (e) => e.textContent)).includes('sans marqueurs de reprise'),
  'restart markers: counted in the summary, said by the command: ' + restartCommand);
  await page.select('#restart', '');
  await page.waitForNetworkIdle();
  // The decoder: the .jpg as libjpeg decodes it, and its line in the summary.
  await page.click('#decoded');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('décodé par libjpeg'));
  await page.waitForFunction(() => { const e = document.getElementById('decoded-img'); return e.complete && e.naturalWidth > 0; });
  check(true, 'the .jpg decoded by libjpeg is shown, with its PSNR');
  await page.click('#decoded');
  await page.waitForNetworkIdle();
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  await page.click('#grid');

  // A progressive file, scan by scan: the slider over its scans, the
  // rebuilt pane once the first scan has arrived, its bits dctimage's.
  await page.click('#progressive');
  await page.waitForFunction(() => /^10 sur 10\u00a0: /.test(document.getElementById('scan-count').textContent));
  await page.focus('#scan');
  await page.keyboard.press('Home');
  await page.waitForFunction(() => {
    const e = document.getElementById('rebuilt');
    return (e.dataset.shown || '').includes('kind=scan&scan=1&') && e.complete && e.naturalWidth > 0;
  });
  const q = await page.$eval('#quality', (e) => e.value);
  const scans = JSON.parse(execFileSync(dctimage, ['--colour', '420', '-q', q, '--progressive', '--json', 'coffee.png'],
    { cwd: examples, encoding: 'utf8' })).scans;
  const said = await page.$eval('#scan-count', (e) => e.textContent);
  check(said.startsWith(`1 sur 10\u00a0: Y, Cb, Cr, coefficients 0 à 0 sans leur dernier bit (Al 1), ${grouped(scans[0].bits)}\u00a0bits`),
    'the first scan of the progressive file is shown, its components and bits dctimage\'s: ' + said);
  // The error pane and the headline follow the scans.
  await page.waitForFunction(() => {
    const e = document.getElementById('third');
    return (e.dataset.shown || '').includes('kind=scan-error&scan=1&') && e.complete && e.naturalWidth > 0;
  });
  check((await page.$eval('#headline', (e) => e.textContent)).startsWith('Après la passe 1 sur 10\u00a0: PSNR '),
    'the error pane and the headline follow the scans');
  // The lesson goes on with a progressive file: the chosen block's walk (the
  // sequential coding's, said so), its bits scan by scan in the file, the
  // curve (the sequential coding's, said so), and a command that runs.
  await page.waitForNetworkIdle();
  const progressiveCommand = await page.$eval('#command', (e) => e.textContent);
  const ran = runCommand(progressiveCommand);
  await page.click('#file summary');
  await page.waitForFunction(() => document.getElementById('file-span').textContent.includes('passes'));
  const progressiveState = await page.evaluate(() => ({
    status: document.getElementById('status').textContent,
    walk: document.querySelectorAll('#walk tbody tr').length,
    span: document.getElementById('file-span').textContent,
    framed: document.querySelectorAll('#hex .in-block').length,
    note: document.getElementById('curve-note').textContent,
    points: document.querySelectorAll('#curve circle[data-quality]').length,
  }));
  await page.click('#file summary');
  check(progressiveCommand.includes('--progressive --explain 18,12') && ran === 0 && progressiveState.status === '' &&
    progressiveState.walk > 0 && progressiveState.span.includes('en 10\u00a0passes') && progressiveState.framed > 0 &&
    progressiveState.note.includes('codage séquentiel') && progressiveState.points > 0,
  'a progressive file keeps the lesson: ' + JSON.stringify({ progressiveCommand, ran, ...progressiveState }).slice(0, 400));
  await page.click('#progressive');

  await readTexts(page, 'a progressive file');
  // A JPEG picture: its own file laid out as tables, and its own stored
  // block with the file's code words, as --inspect --explain gives them.
  // The bits map shown: the command says --bitmap.
  await page.click('#bits');
  await page.waitForNetworkIdle();
  check((await page.$eval('#command', (e) => e.textContent)).includes('--bitmap bits.png'), 'the command names the bits map');
  await page.click('#bits');
  await page.select('#picture', '3');
  await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: rocket.jpg'));
  check((await page.$eval('#pixel', (e) => e.textContent)) === '', 'another picture: the last one\'s pixel is gone');
  await page.waitForFunction(() => !document.getElementById('inspection').hidden &&
    document.querySelectorAll('#inspection-body table.facts').length >= 5);
  check(await page.evaluate(() => [...document.querySelectorAll('#inspection-body table.facts')].every((t) =>
    t.tHead.rows.length === 1 && t.tBodies.length === 1 && t.tBodies[0].rows.length > 0)),
  'a JPEG picture\'s inspection laid out as tables, their rows in a body under one head row');
  await page.waitForFunction(() => {
    const e = document.getElementById('rebuilt');
    return (e.dataset.shown || '').includes('picture=3&') && e.complete && e.naturalWidth > 0;
  }, { timeout: 60000 });
  await page.$eval('#rebuilt', (e) => e.scrollIntoView({ block: 'center' }));
  const rocket = await (await page.$('#rebuilt')).boundingBox();
  await page.mouse.click(rocket.x + 4, rocket.y + 4);
  await page.waitForFunction(() => document.querySelectorAll('#stored td').length > 64);
  const rocketColour = await page.$eval('#colour', (e) => e.value);
  const clicked = (await page.$eval('#block-title', (e) => e.textContent)).match(/^Le bloc (\d+),(\d+)/);
  const storedArgs = ['--inspect', '--explain', `${clicked[1]},${clicked[2]}`, '--json', 'rocket.jpg'];
  const stored = JSON.parse(execFileSync(dctimage, storedArgs, { cwd: examples, encoding: 'utf8' }));
  const storedCells = await page.$$eval('#stored table:nth-of-type(2) td', (cells) => cells.map((c) => Number(c.textContent)));
  check(storedCells.join(',') === stored.coefficients.join(','), 'the JPEG picture\'s own block is --inspect --explain\'s');
  await readTexts(page, 'the file and the stored block of a JPEG');
  // rocket.jpg is a 4:4:4 file: it opens in 4:4:4 (after coffee.png in
  // 4:2:0), its coded block the pixels of its stored one.
  geometryRow(rocketColour === '444', 'a JPEG opens in its own sampling: ' + rocketColour);
  await page.click('#own-file summary');
  await page.waitForFunction(() => document.querySelectorAll('#own-hex td span.in-block').length > 0);
  const rocketBytes = readFileSync(join(examples, 'rocket.jpg'));
  const ownFramed = await page.$$eval('#own-hex td span.in-block', (spans) => spans.map((e) => e.textContent));
  const ownWant = [];
  for (let i = Math.floor(stored.file_bits[0] / 8); i <= Math.floor((stored.file_bits[1] - 1) / 8); ++i)
    ownWant.push(rocketBytes[i].toString(16).padStart(2, '0'));
  check(ownFramed.join(' ') === ownWant.join(' '), 'the JPEG picture\'s own file in hex frames its stored block\'s file_bits');
  // Coded in another sampling than the file's, a chroma block is two
  // places: the page says which pixels each covers (rocket.jpg's Cb in
  // 4:4:4, coded in 4:2:0).
  await page.select('#colour', '420');
  await page.waitForFunction(() => /Image\u00a0: rocket.jpg[^]*4:2:0/.test(document.getElementById('summary').textContent),
    { timeout: 60000 });
  await page.select('#component', 'Cb');
  await page.$eval('#rebuilt', (e) => e.scrollIntoView({ block: 'center' }));
  const again = await (await page.$('#rebuilt')).boundingBox();
  await page.mouse.click(again.x + again.width / 2, again.y + again.height / 2);
  await page.waitForFunction(() => (document.querySelector('#stored .warning') || {}).textContent?.includes(
    'Ce fichier stocke Cb en 4:4:4, la page le code en 4:2:0'), { timeout: 60000 });
  const apartText = await page.$eval('#stored .warning', (e) => e.textContent);
  check(/le bloc (\d+),(\d+) du fichier couvre les colonnes \d+ à \d+ et les lignes \d+ à \d+ de l’image\u00a0; celui du codage, les colonnes/.test(apartText),
    'a chroma block coded in another sampling than the file\'s: both places said: ' + apartText);
  await page.select('#component', 'Y');
  await page.select('#colour', '444');
  await page.waitForFunction(() => /Image\u00a0: rocket.jpg[^]*4:4:4/.test(document.getElementById('summary').textContent),
    { timeout: 60000 });

  await readTexts(page, 'a chroma block in two places');
  // The page's own step on a phone's photo (4000 x 3000, 4:2:0): from the
  // key press to both views drawn and the summary replaced. Printed, not
  // asserted (a timing on a shared machine); needs Pillow to make the photo.
  const phone = join(work, 'phone.jpg');
  let photo = true;
  try {
    execFileSync('/usr/bin/python3', [new URL('../../bench/phone_photo.py', import.meta.url).pathname, examples, phone],
      { stdio: 'ignore' });
  } catch (e) {
    photo = false;
    console.log('skip the step on a phone\'s photo: /usr/bin/python3 with Pillow is needed to make it');
  }
  if (photo) {
    await input.uploadFile(phone);
    await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: phone.jpg'),
      { timeout: 60000 });
    await page.select('#colour', '420');  // as chosen for coffee.png: said again, in case
    await page.waitForFunction(() => /Image\u00a0: phone.jpg[^]*4:2:0/.test(document.getElementById('summary').textContent),
      { timeout: 60000 });
    await page.waitForNetworkIdle({ idleTime: 500, timeout: 120000 });  // the curve drawn
    const steps = [];
    for (let i = 0; i < 3; ++i) {
      const n = Number(await page.$eval('#slider', (e) => e.value)) + 1;
      await page.focus('#slider');
      const t0 = Date.now();
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction((n) => {
        const drawn = (id) => {
          const e = document.getElementById(id);
          return (e.dataset.shown || '').includes('q=' + n + '&') && e.complete && e.naturalWidth > 0;
        };
        return document.getElementById('summary').textContent.includes('Qualité\u00a0: ' + n + ' ') && drawn('rebuilt') &&
          drawn('third');
      }, { polling: 'raf', timeout: 60000 }, n);
      steps.push(Date.now() - t0);
      await page.waitForNetworkIdle({ idleTime: 300, timeout: 60000 });
    }
    console.log('the page\'s step on a 4000 x 3000 photo in 4:2:0: ' + steps.join(', ') + ' ms (best ' +
      Math.min(...steps) + ' ms)');
    // Its grid at « ajusté »: blocks too small to draw, and the page says so.
    await page.click('#grid');
    check((await page.$eval('#status', (e) => e.textContent)).includes('Grille\u00a0: à cette échelle, un bloc ne fait que'),
      'a grid too fine to draw is said, with where to see it');
    await page.click('#grid');
    // One screen on a projector or a laptop, with « Texte plus grand »: the
    // quality's slider, the headline and the three panes all within it,
    // the panes filled by the photo.
    await page.click('#bigger');
    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await page.setViewport({ width, height });
      await page.evaluate(() => window.scrollTo(0, 0));
      // « ajusté » fits the panes again to the new width
      await page.waitForFunction((w) => ['rebuilt', 'third'].every((id) => document.getElementById(id).complete) &&
        document.getElementById('original').getBoundingClientRect().width > w / 4, { timeout: 20000 }, width)
        .catch(() => {});
      const boxes = await page.evaluate(() => Object.fromEntries(['slider', 'headline', 'original', 'rebuilt', 'third']
        .map((id) => {
          const b = document.getElementById(id).getBoundingClientRect();
          return [id, [Math.round(b.left), Math.round(b.top), Math.round(b.right), Math.round(b.bottom)]];
        })));
      geometryRow(Object.values(boxes).every(([l, t, r, b]) => l >= 0 && t >= 0 && r <= width && b <= height && b > t) &&
        boxes.original[2] - boxes.original[0] > width / 4,
        `at ${width} × ${height} with larger text, the slider, the headline and the three panes on one screen: ` +
        JSON.stringify(boxes));
    }
    await page.setViewport({ width: 1366, height: 768 });
    await page.click('#bigger');
  }

  // A JPEG stored turned (EXIF orientation 6, made by Pillow): shown
  // upright, a click at a quarter of the width and half the height of the
  // upright view chooses the stored block under the pointer, the stored
  // (x, y) = (W / 2, 3 H / 4) of coffee.png's 600 x 400, block 37,37, and
  // the stages say the file stores it turned.
  const turnedJpeg = join(work, 'turned.jpg');
  let pillow = true;
  try {
    execFileSync('/usr/bin/python3', ['-c', 'import sys; from PIL import Image; e = Image.Exif(); e[0x0112] = 6; ' +
      'Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2], quality=90, exif=e)', join(examples, 'coffee.png'), turnedJpeg],
    { stdio: 'ignore' });
  } catch (e) {
    pillow = false;
    console.log('skip the turned photo: /usr/bin/python3 with Pillow is needed to make it');
  }
  if (pillow) {
    await input.uploadFile(turnedJpeg);
    await page.waitForFunction(() => document.getElementById('summary').textContent.includes('Image\u00a0: turned.jpg'));
    // The rebuilt pane showing this picture (not the last one's, still
    // there while the new one comes: a blob from the worker).
    await page.waitForFunction(() => {
      const e = document.getElementById('rebuilt');
      const id = document.getElementById('picture').value;
      return (e.dataset.shown || '').includes('picture=' + id + '&') && e.complete && e.naturalWidth > 0;
    }, { timeout: 60000 });
    await page.$eval('#rebuilt', (e) => e.scrollIntoView({ block: 'center' }));
    const shown = await (await page.$('#rebuilt')).boundingBox();
    await page.mouse.click(shown.x + shown.width / 4, shown.y + shown.height / 2);
    await page.waitForFunction(() => /^Le bloc \d/.test(document.getElementById('block-title').textContent), { timeout: 60000 });
    const title = await page.$eval('#block-title', (e) => e.textContent);
    const note = await page.$eval('#turned', (e) => (e.hidden ? '' : e.textContent));
    geometryRow(shown.height > shown.width && title.startsWith('Le bloc 37,37') && note.includes('orientation EXIF 6'),
      'a turned photo: upright, the click chooses the stored block under the pointer: ' + title.slice(0, 20));
    // The file's block named in the picture it stores and upright: coffee.png's
    // 600 × 400 turned a quarter right, stored columns 296 to 303 shown as 96 to 103.
    const storedPlace = 'le bloc 37,37 du fichier couvre les colonnes 296 à 303 et les lignes 296 à 303 de l\u2019image ' +
      'stockée, soit, à l\u2019endroit, les colonnes 96 à 103 et les lignes 296 à 303';
    await page.waitForFunction((t) => document.getElementById('stored').textContent.includes(t), { timeout: 20000 },
      storedPlace).catch(() => {});
    geometryRow((await page.$eval('#stored', (e) => e.textContent)).includes(storedPlace),
      'a turned photo\'s stored block is named where the file stores it and upright');
    // The arrows on the screen's axes: right, one block right as shown
    // (the stored row above, 37,36), then down (the stored column after, 38,36).
    await page.focus('.pane');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.getElementById('block-title').textContent.startsWith('Le bloc 37,36'),
      { timeout: 60000 });
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.getElementById('block-title').textContent.startsWith('Le bloc 38,36'),
      { timeout: 60000 });
    geometryRow(true, 'a turned photo: the arrows move the block on the screen\'s axes');
    // Zoomed in three times, the block stays in view, centred.
    for (let i = 0; i < 3; ++i) await page.keyboard.press('+');
    await new Promise((r) => setTimeout(r, 500));
    const inView = await page.evaluate(() => {
      const mark = document.querySelector('#views .mark').getBoundingClientRect();
      const pane = document.querySelector('#views .pane').getBoundingClientRect();
      return mark.left >= pane.left && mark.right <= pane.right && mark.top >= pane.top && mark.bottom <= pane.bottom;
    });
    geometryRow(inView, 'a turned photo zoomed in three times keeps its block in view');
    // Its loupe turned as the panes: the frame lies where the block is shown.
    const loupeTurn = await page.evaluate(() => {
      const box = document.querySelector('.loupe-box'), frame = box.querySelector('.loupe-frame').getBoundingClientRect();
      const r = box.getBoundingClientRect();
      return { transform: box.style.transform, inside: frame.left >= r.left - 1 && frame.right <= r.right + 1 &&
        frame.top >= r.top - 1 && frame.bottom <= r.bottom + 1 };
    });
    geometryRow(loupeTurn.transform.startsWith('matrix(0, 1, -1, 0') && loupeTurn.inside,
      'a turned photo\'s loupe is turned as the panes: ' + JSON.stringify(loupeTurn));
    await page.select('#zoom', 'fit');
    const picked = await page.$eval('#picture', (e) => e.selectedOptions[0].textContent);
    geometryRow(picked.includes('(400 × 600'), 'the picker gives a turned photo\'s size as shown: ' + picked);
    // Its decoded .jpg, upright as the panes.
    await page.click('#decoded');
    await page.waitForFunction(() => {
      const i = document.getElementById('decoded-img');
      return i.complete && i.naturalWidth > 0 && i.parentElement.style.transform !== '';
    }, { timeout: 60000 });
    const decodedBox = await (await page.$('#decoded-img')).boundingBox();
    geometryRow(decodedBox.height > decodedBox.width, 'a turned photo\'s decoded .jpg is shown upright: ' +
      `${decodedBox.width} × ${decodedBox.height}`);
    await page.click('#decoded');
  }

  await readTexts(page, 'a turned photo');
  // Other limits from the API: the slider, the field, the help text and the
  // curve's range follow them (the page holds none of its own).
  const limits = await api('/api/limits');
  check(limits.quality.suite.max === 2184 && limits.quality.standard.default === 75 && limits.curve.suite[1] === 60,
    '/api/limits gives the request\'s own bounds');
  // Against the server, /api/limits is answered otherwise by interception;
  // in the static site the engine itself is (its loader wrapped so that
  // its call of /api/limits gives the other limits: the same JSON to the
  // page, through the worker), served so by a second static server.
  const other = await browser.newPage();
  await other.setViewport({ width: 1366, height: 768 });
  const otherLimits = structuredClone(limits);
  Object.assign(otherLimits.quality.suite, { max: 1000, default: 7, slider_max: 40 });
  otherLimits.curve.suite = [0, 40];
  let otherPage = page0;
  if (site) {
    const wrap = `\ncreateEngine = ((made) => async (...a) => { const e = await made(...a); const call = e.call.bind(e);
      e.call = (m, p, q, b) => p === '/api/limits'\u202f? { status: 200, type: 'application/json; charset=utf-8',
        body: new TextEncoder().encode(${JSON.stringify(JSON.stringify(otherLimits))}) }\u00a0: call(m, p, q, b);
      return e; })(createEngine);\n`;
    otherPage = (await serveSite(wrap)) + '/';
  } else {
    await other.setRequestInterception(true);
    other.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/limits')
        request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(otherLimits) });
      else
        request.continue();
    });
  }
  await other.goto(otherPage, { waitUntil: 'networkidle0' });
  await other.waitForFunction(() => document.getElementById('summary').textContent.includes('Qualité\u00a0: 7'), { timeout: 60000 })
    .catch(async (e) => {
      throw new Error(e.message + ' (the other page: ' + (await other.$eval('#summary', (x) => x.textContent.slice(0, 80))) + ' / ' +
        (await other.$eval('#status', (x) => x.textContent)) + ')');
    });
  const controls = await other.evaluate(() => ({
    slider: document.getElementById('slider').max, field: document.getElementById('quality').max,
    help: document.getElementById('quality-help').textContent,
    qualities: [...document.querySelectorAll('#curve circle title')].map((t) => Number(t.textContent.match(/qualité (\d+)/)[1])),
  }));
  check(controls.slider === '40' && controls.field === '1000' && controls.help.includes('au-delà de 40') &&
    controls.help.includes('1\u202f000') && Math.max(...controls.qualities) === 40,
    'other limits from the API: slider, field, help and curve follow: ' + JSON.stringify(controls).slice(0, 200));
  await other.close();
  if (site) {
    check(apiRequests.length === 0, 'no request reached /api/ of a server' + (apiRequests.length ? ': ' + apiRequests.join(' ') : ''));
    // Offline: the site kept by its service worker opens again, a reload
    // included, and codes (its engine, the worker, the examples kept).
    const offline = await browser.newPage();
    await offline.goto(page0, { waitUntil: 'networkidle0' });
    await offline.evaluate(() => navigator.serviceWorker.ready);
    await offline.reload({ waitUntil: 'networkidle0' });  // now controlled by it
    await offline.setOfflineMode(true);
    await offline.reload();
    await offline.waitForFunction(() => document.getElementById('summary').textContent.includes('Qualité\u00a0: 5'),
      { timeout: 60000 });
    check(true, 'offline, the site opens again from what its service worker kept, and codes');
    await offline.close();
    // A new build of the site at the same address: opened online, its
    // worker takes over and its cache replaces the old build's; offline
    // again, the page is the new build's, and codes.
    rebuilt = true;
    const renewed = await browser.newPage();
    await renewed.goto(page0, { waitUntil: 'networkidle0' });
    await renewed.waitForFunction(async () => (await caches.keys()).join() === 'dctimage-lab-rebuilt',
      { polling: 200, timeout: 30000 }).catch(async () => {
      throw new Error('the caches after a new build: ' + (await renewed.evaluate(async () => (await caches.keys()).join())));
    });
    await renewed.setOfflineMode(true);
    await renewed.reload();
    await renewed.waitForFunction(() => document.querySelector('meta[name="dctimage-build"]') &&
      document.getElementById('summary').textContent.includes('Qualité\u00a0: 5'), { timeout: 60000 });
    check(true, 'a new build replaces the kept one: one cache, the new page offline');
    await renewed.close();
    rebuilt = false;
    // Opened from the folder, where Chromium runs neither modules nor workers.
    const folder = await browser.newPage();
    await folder.goto('file://' + join(site, 'index.html'));
    await folder.waitForSelector('#from-folder');
    check((await folder.$eval('#from-folder', (e) => e.textContent)).includes('python3 -m http.server --bind 127.0.0.1'),
      'opened from its folder, the site says how to serve it');
    check(await folder.evaluate(() => document.body.children.length === 1 && !document.getElementById('slider')),
      'opened from its folder, nothing of the lab is left broken under the notice');
    await folder.close();
  }

  console.log(`the geometry table, ${geometryRows.length} rows:\n` +
    geometryRows.map(([ok, what]) => `  ${ok ? 'ok  ' : 'FAIL'} ${what.slice(0, 100)}`).join('\n'));
  if (rules) {
    const texts = join(work, 'page-texts.txt');
    writeFileSync(texts, pageTexts.join('\n'));
    let faults = '';
    try {
      execFileSync(rules, [texts], { encoding: 'utf8' });
    } catch (e) {
      faults = e.stdout || e.message;
    }
    check(faults === '', `the page's texts at ${pageTexts.length} points of the tour set as French sets them` +
      (faults ? ':\n' + faults : ''));
  }
  check(outside.length === 0, 'no request left the machine' + (outside.length ? ': ' + outside.join(' ') : ''));
  check(errors.length === 0, 'the console logged no error' + (errors.length ? ': ' + errors.join(' | ') : ''));
} catch (error) {
  check(false, 'the page: ' + error.message + (errors.length ? ' (console: ' + errors.join(' | ') + ')' : ''));
} finally {
  if (browser) await browser.close();
  lab.kill('SIGTERM');
  clearTimeout(deadline);
  rmSync(work, { recursive: true, force: true });
}
process.exit(failures.length ? 1 : 0);
