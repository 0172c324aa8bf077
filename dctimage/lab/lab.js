// The lab's page: every number comes from the lab's API, which answers as
// dctimage's command line does; the page only asks and lays out. Every
// request carries the lab's token: fetches as a bearer, pictures and
// downloads in their query. There is no cookie: another page of this host
// (another port) has no credential to borrow.
'use strict';

// The token: from the address the lab printed, kept in this tab
// (sessionStorage is per origin, so per port, and survives a reload) and
// taken out of the address bar.
const token = (() => {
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
function withToken(url) {
  return url + (url.includes('?') ? '&' : '?') + new URLSearchParams({ token });
}

const $ = (id) => document.getElementById(id);

const state = {
  pictures: [],
  picture: null,      // the chosen {id, name, width, height, colour, jpeg}
  quality: 5,
  standard: false,
  optimize: false,
  keep: 64,      // the block rebuilt from its first N coefficients
  gain: 4,       // of the error picture
  curveLog: false,
  grid: false,
  steps: null,   // an edited table of Y (or grey), 64 steps; null: -q's
  chromaSteps: null,  // an edited table of Cb and Cr
  progressive: false,
  scan: 0,       // the scans received, in the rebuilt pane; 0: all of them
  scans: [],     // the progressive file's scans, as /api/code lists them
  colour: 'grey',
  zoom: 'fit',       // 'fit': the whole picture reduced to the pane; or 1, 2, 4 ...: the visible part
  bits: false,
  component: 'Y',
  block: null,        // {x, y}: a block of the component's plane
  decoded: false,     // the .jpg decoded by libjpeg shown, and its figures in the summary
};

// Only the latest request of each kind counts: a slider drag aborts the
// answers it no longer needs, and a late answer is dropped.
const latest = { code: 0, curve: 0, block: 0, file: 0 };
const controllers = {};
function fresh(kind) {
  if (controllers[kind]) controllers[kind].abort();
  controllers[kind] = new AbortController();
  return { seq: ++latest[kind], signal: controllers[kind].signal };
}

function say(text) {
  $('status').textContent = text;
}

// A fetch whose failure carries the lab's message ({"error": ...}).
async function ask(url, signal, as = 'json') {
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

function ignorable(error) {
  return error.name === 'AbortError';
}

// A double in French with d decimals, rounded as dctimage's printf rounds
// it (the exact binary value, ties to even), with a decimal comma.
function frenchFixed(x, d) {
  const exact = Math.abs(x).toFixed(Math.min(100, d + 70));
  const [whole, fraction] = exact.split('.');
  const rest = fraction.slice(d);
  let digits = BigInt(whole + fraction.slice(0, d));
  const above = rest[0] > '5' || (rest[0] === '5' && /[1-9]/.test(rest.slice(1)));
  const tie = rest[0] === '5' && !/[1-9]/.test(rest.slice(1));
  if (above || (tie && digits % 2n === 1n)) digits += 1n;
  let s = digits.toString().padStart(d + 1, '0');
  if (d > 0) s = s.slice(0, s.length - d) + ',' + s.slice(s.length - d);
  return (x < 0 ? '-' : '') + s;
}

// The query of the current choices, as the command line's options.
function query(extra = {}) {
  const p = new URLSearchParams({ picture: state.picture.id });
  // An edited table is --steps (which excludes -q), or --chroma-steps.
  if (state.steps) {
    p.set('steps', state.steps.join(','));
  } else {
    p.set('q', state.quality);
    if (state.standard) p.set('standard', '1');
  }
  if (state.chromaSteps && state.colour !== 'grey') p.set('chroma_steps', state.chromaSteps.join(','));
  if (state.optimize) p.set('optimize', '1');
  if (state.progressive) p.set('progressive', '1');
  if (state.colour !== 'grey') p.set('colour', state.colour);
  for (const [k, v] of Object.entries(extra)) p.set(k, v);
  return p.toString();
}

// The chroma subsampling of the current mode: how many picture pixels a
// sample of the component covers across and down.
function subsampling() {
  if (state.colour === 'grey' || state.component === 'Y') return [1, 1];
  return { 444: [1, 1], 422: [2, 1], 420: [2, 2] }[state.colour];
}

// The plane's block grid, as the lab gives it for each mode.
function planeBlocks() {
  const grids = state.grids[state.colour];
  return grids[state.colour === 'grey' ? 'Y' : state.component];
}

// ------------------------------------------------------------ pictures

async function loadPictures(select) {
  state.pictures = await ask('/api/pictures');
  const chooser = $('picture');
  chooser.replaceChildren();
  for (const p of state.pictures) {
    const option = document.createElement('option');
    option.value = p.id;
    // Two uploads of the same name are told apart by their number.
    const twice = state.pictures.filter((o) => o.name === p.name).length > 1;
    option.textContent = `${p.name}${twice ? ' n° ' + p.id : ''} (${p.width} x ${p.height}${p.colour ? ', couleur' : ''})`;
    chooser.append(option);
  }
  const chosen = state.pictures.find((p) => p.id === select) || state.pictures[0];
  chooser.value = chosen.id;
  await choosePicture(chosen);
}

async function choosePicture(picture) {
  state.grids = await ask('/api/grids?' + new URLSearchParams({ picture: picture.id }));
  state.picture = picture;
  state.block = null;
  if (!picture.colour && state.colour !== 'grey') {
    state.colour = 'grey';
    $('colour').value = 'grey';
  }
  // A colour picture opens in 4:2:0, as cameras write it.
  if (picture.colour && state.colour === 'grey') {
    state.colour = '420';
    $('colour').value = '420';
  }
  $('component-label').hidden = state.colour === 'grey';
  $('colour-label').hidden = !picture.colour;
  state.view = null;
  // Its first figures wait for the sums of all its blocks: said until they come.
  say('Calcul de la DCT de ' + picture.name + '...');
  clearInspector();
  showInspection();
  refresh();
  loadCurve();
}

async function upload(file) {
  say('Envoi de ' + file.name + '...');
  try {
    const response = await fetch('/api/pictures?' + new URLSearchParams({ name: file.name }), {
      method: 'POST',
      body: file,
      headers: { Authorization: 'Bearer ' + token },
    });
    const body = await response.json();
    if (!response.ok) throw new Error(body.error);
    say('');
    await loadPictures(body.id);
  } catch (error) {
    say(error.message);
  }
}

// ------------------------------------------------------------ coding

// The Y, Cb and Cr planes at one scale, each at its own size (4:2:0's
// chroma a quarter of the area): views of the whole picture, reduced as the
// panes are.
function showPlanes() {
  const colour = state.colour !== 'grey';
  $('colour-grey').hidden = colour;
  $('colour-colour').hidden = !colour;
  if (!colour || !$('planes').open) return;  // each plane is a coding: asked for only when shown
  // The planes the coder receives do not depend on the quantisation: asked
  // for with the picture and the sampling alone, and again only when those
  // or the pane's scale change (not at each slider step).
  const W = state.picture.width, H = state.picture.height, scale = fitScale();
  const region = new URLSearchParams({ x: 0, y: 0, w: W, h: H, scale });
  const base = new URLSearchParams({ picture: state.picture.id, colour: state.colour });
  for (const k of ['Y', 'Cb', 'Cr']) {
    const url = withToken('/api/view?' + base + `&kind=${k}&` + region);
    if ($('plane-' + k).src !== new URL(url, location.href).href) $('plane-' + k).src = url;
  }
}

// R, G, B and Y, Cb, Cr of the pixel under the pointer (the planes' views
// are reduced: the pointer's place in the picture is the lab's scale times
// the view's).
let pointed = 0;
function pointAt(event) {
  const img = event.currentTarget, box = img.getBoundingClientRect();
  if (!img.naturalWidth || box.width === 0) return;
  const fx = (event.clientX - box.left) / box.width, fy = (event.clientY - box.top) / box.height;
  showPixel(Math.min(state.picture.width - 1, Math.floor(fx * state.picture.width)),
    Math.min(state.picture.height - 1, Math.floor(fy * state.picture.height)));
}

// The conversion of pixel x, y of the picture (under the pointer, or the
// chosen block's first pixel), from /api/pixel.
async function showPixel(x, y) {
  const mine = ++pointed;
  try {
    const p = await ask('/api/pixel?' + new URLSearchParams({ picture: state.picture.id, x, y }));
    if (mine !== pointed) return;
    // Each term with its sign: "- 21709 x 151", not "+ -21709 x 151".
    const then = (n, v) => (n < 0 ? ` - ${-n} x ${v}` : ` + ${n} x ${v}`);
    const sum = (f, name) => `${name} = (${f.factors[0]} x ${p.rgb[0]}${then(f.factors[1], p.rgb[1])}` +
      `${then(f.factors[2], p.rgb[2])} + ${f.offset}) >> 16 = ${f.value}`;
    $('pixel').textContent = `pixel ${x},${y} : R ${p.rgb[0]}, V ${p.rgb[1]}, B ${p.rgb[2]}\n` +
      [sum(p.y, 'Y '), sum(p.cb, 'Cb'), sum(p.cr, 'Cr')].join('\n');
  } catch (error) {
    if (!ignorable(error)) say(error.message);
  }
}

// The command that gives what the page shows.
function showCommand() {
  const args = ['dctimage'];
  if (state.steps) {
    args.push('--steps', 'steps.txt');
  } else {
    if (state.standard) args.push('--standard');
    args.push('-q', state.quality);
  }
  if (state.colour !== 'grey') args.push('--colour', state.colour);
  if (state.chromaSteps && state.colour !== 'grey') args.push('--chroma-steps', 'chroma-steps.txt');
  if (state.gain !== 4) args.push('--gain', state.gain);
  if (state.optimize) args.push('--optimize');
  if (state.progressive) args.push('--progressive');
  if (state.decoded) args.push('--decoded', 'decodee.png');
  if (state.block) {
    args.push('--explain', `${state.block.x},${state.block.y}`);
    if (state.colour !== 'grey' && state.component !== 'Y') args.push('--component', state.component);
    if (state.keep !== 64) args.push('--keep', state.keep);
  }
  args.push(state.picture.name);
  $('command').textContent = args.join(' ');
}

function refresh() {
  if (!state.picture) return;
  showCommand();
  const q = query();
  showViews();
  $('third-caption').textContent = state.bits ? 'Carte des bits (blanc : le MCU le plus coûteux)'
    : `Erreur (128 + ${state.gain} x différence)`;
  const base = state.picture.name.replace(/\.[^.]*$/, '');
  setDownload('get-jpeg', '/api/jpeg?' + q, `${base}-q${state.quality}.jpg`);
  setDownload('get-rebuilt', '/api/image?' + q + '&kind=rebuilt', `${base}-q${state.quality}.png`);
  setDownload('get-error', '/api/image?' + q + '&kind=error', `${base}-q${state.quality}-erreur.png`);
  showSummary();
  $('decoded-figure').hidden = !state.decoded;
  if (state.decoded) {
    const region = new URLSearchParams({ x: 0, y: 0, w: state.picture.width, h: state.picture.height, scale: fitScale() });
    $('decoded-img').src = withToken('/api/view?' + q + '&kind=decoded&' + region);
  }
  markCurve();
  if (state.block) inspect();
  else showFile();
}

function setDownload(id, href, name) {
  $(id).href = withToken(href);
  $(id).download = name;
}

async function showSummary() {
  const { seq, signal } = fresh('code');
  try {
    const text = await ask('/api/code?' + query(state.decoded ? { format: 'text', decoded: 1 } : { format: 'text' }), signal, 'text');
    if (seq !== latest.code) return;
    const summary = $('summary');
    summary.textContent = text;
    // Above the pictures, the summary's own lines of the size and the PSNR.
    $('headline').textContent = text.split('\n').filter((l) => /^(Taille codée|PSNR)/.test(l)).join(' ; ');
    summary.dataset.query = query();
    say('');
    if (state.progressive) await loadScans(signal, seq);
  } catch (error) {
    if (!ignorable(error) && seq === latest.code) say(error.message);
  }
}

// The progressive file's scans, for the slider: all of them shown at first.
async function loadScans(signal, seq) {
  const figures = await ask('/api/code?' + query(), signal);
  if (seq !== latest.code) return;
  state.scans = figures.scans || [];
  const slider = $('scan');
  slider.max = Math.max(1, state.scans.length);
  if (state.scan === 0 || state.scan > state.scans.length) {
    state.scan = state.scans.length;
    slider.value = state.scan;
    showViews();
  }
  showScanCount();
}

function showScanCount() {
  const s = state.scans[state.scan - 1];
  if (!s) return;
  const psnr = s.psnr_db === null ? 'infini' : frenchFixed(s.psnr_db, 2) + ' dB';
  $('scan-count').textContent = `${state.scan} sur ${state.scans.length} : coefficients ${s.ss} à ${s.se}, ` +
    `Al ${s.al}, ${s.bits} bits, PSNR ${psnr}`;
}

function setQuality(n) {
  const lo = state.standard ? 1 : 0, hi = state.standard ? 100 : 2184;
  if (!Number.isInteger(n) || n < lo || n > hi) return;
  state.quality = n;
  // The slider is -q's: back to its tables.
  if (state.steps || state.chromaSteps) {
    state.steps = state.chromaSteps = null;
    showEdited();
    loadCurve();
  }
  $('slider').value = Math.min(n, Number($('slider').max));
  if (Number($('quality').value) !== n) $('quality').value = n;
  refresh();
}

function setStandard(on) {
  state.standard = on;
  const slider = $('slider'), field = $('quality');
  slider.min = on ? 1 : 0;
  slider.max = on ? 100 : 60;
  field.min = on ? 1 : 0;
  field.max = on ? 100 : 2184;
  $('quality-help').textContent = on
    ? 'qualité des appareils photo, 1 à 100 (75 par défaut)'
    : "0 : les pas les plus fins ; au-delà de 60 avec le champ";
  state.quality = on ? 75 : 5;
  slider.value = state.quality;
  field.value = state.quality;
  refresh();
  loadCurve();
}

// ------------------------------------------------------------ the curve

let curvePoints = [];

async function loadCurve() {
  const { seq, signal } = fresh('curve');
  const from = state.standard ? 1 : 0, to = state.standard ? 100 : 60;
  const box = $('curve');
  if (state.steps || state.chromaSteps) {
    box.textContent = 'La courbe fait varier -q : elle ne vaut pas pour une table modifiée (« Revenir à la table de -q »).';
    return;
  }
  box.textContent = 'Calcul de la courbe...';
  try {
    // Coarse first: every tenth quality, one at a time, drawn as each
    // arrives, so that the whole range shows soon; then the rest ten at a
    // time. A new mode's curve aborts this one (and the lab stops its work).
    const known = new Map();
    const show = () => {
      curvePoints = [...known.values()].filter((p) => p.psnr_db !== null).sort((p, q) => p.quality - q.quality);
      drawCurve();
    };
    const get = async (a, b) => {
      for (const p of await ask('/api/sweep?' + query({ from: a, to: b }), signal)) known.set(p.quality, p);
      return seq === latest.curve;
    };
    for (let a = from; a <= to; a += 10) {
      if (!(await get(a, a))) return;
      if (known.size > 1 || a + 10 > to) show();
    }
    for (let a = from + 1; a <= to; a += 10) {
      if (!(await get(a, Math.min(to, a + 8)))) return;
      show();
    }
  } catch (error) {
    if (!ignorable(error) && seq === latest.curve) box.textContent = error.message;
  }
}

const svgNS = 'http://www.w3.org/2000/svg';
function svg(name, attributes, parent) {
  const e = document.createElementNS(svgNS, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.append(e);
  return e;
}

function drawCurve() {
  const box = $('curve');
  box.replaceChildren();
  if (curvePoints.length === 0) {
    box.textContent = 'Pas de point : chaque qualité rend l\'image exacte.';
    return;
  }
  const W = 560, H = 300, left = 52, right = 12, top = 12, bottom = 40;
  const xs = curvePoints.map((p) => p.bits_per_pixel), ys = curvePoints.map((p) => p.psnr_db);
  // The rate's axis, linear from 0 or (as --plot-log) logarithmic, which
  // spreads out the many points of the coarse qualities.
  const log = state.curveLog;
  const x0 = log ? Math.min(...xs) / 1.2 : 0, x1 = Math.max(...xs) * (log ? 1.2 : 1.05) || 1;
  const y0 = Math.floor(Math.min(...ys) - 1), y1 = Math.ceil(Math.max(...ys) + 1);
  const at = (x) => (log ? (Math.log(x) - Math.log(x0)) / (Math.log(x1) - Math.log(x0)) : (x - x0) / (x1 - x0));
  const px = (x) => left + at(x) * (W - left - right);
  const py = (y) => H - bottom - ((y - y0) / (y1 - y0)) * (H - top - bottom);
  const root = svg('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img' }, box);
  svg('line', { x1: left, y1: H - bottom, x2: W - right, y2: H - bottom, stroke: '#555' }, root);
  svg('line', { x1: left, y1: top, x2: left, y2: H - bottom, stroke: '#555' }, root);
  const label = (x, y, text, anchor = 'middle') => {
    const t = svg('text', { x, y, 'font-size': 12, 'text-anchor': anchor }, root);
    t.textContent = text;
  };
  label((left + W - right) / 2, H - 6, log ? 'bits par pixel (échelle logarithmique)' : 'bits par pixel');
  label(left + 6, top + 10, 'PSNR (dB)', 'start');
  for (let i = 0; i <= 4; ++i) {
    const xv = log ? x0 * Math.pow(x1 / x0, i / 4) : x0 + ((x1 - x0) * i) / 4, yv = y0 + ((y1 - y0) * i) / 4;
    label(px(xv), H - bottom + 16, frenchFixed(xv, log ? 3 : 2));
    label(left - 6, py(yv) + 4, frenchFixed(yv, 1), 'end');
  }
  svg('polyline', {
    points: curvePoints.map((p) => `${px(p.bits_per_pixel)},${py(p.psnr_db)}`).join(' '),
    fill: 'none', stroke: '#1f5fa8', 'stroke-width': 1.5,
  }, root);
  for (const p of curvePoints) {
    // One Tab stop for the curve, at the current quality; the arrows move
    // along it (the keyboard's way to the inspector stays short).
    const dot = svg('circle', {
      cx: px(p.bits_per_pixel), cy: py(p.psnr_db), r: 4, fill: '#1f5fa8',
      tabindex: p.quality === state.quality ? 0 : -1, 'data-quality': p.quality,
    }, root);
    const title = svg('title', {}, dot);
    title.textContent = `qualité ${p.quality} : ${frenchFixed(p.bits_per_pixel, 3)} ` +
      `${Math.round(p.bits_per_pixel * 1000) >= 2000 ? 'bits' : 'bit'} par pixel, ` +
      `${frenchFixed(p.psnr_db, 2)} dB`;
    const pick = () => setQuality(p.quality);
    dot.addEventListener('click', pick);
    dot.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        pick();
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        const dots = [...root.querySelectorAll('circle[data-quality]')];
        const next = dots[dots.indexOf(dot) + (e.key === 'ArrowRight' ? 1 : -1)];
        if (next) next.focus();
      }
    });
  }
  svg('circle', { id: 'curve-mark', r: 8, fill: 'none', stroke: '#c0392b', 'stroke-width': 2.5 }, root);
  markCurve();
}

function markCurve() {
  const mark = document.getElementById('curve-mark');
  if (!mark) return;
  const point = curvePoints.find((p) => p.quality === state.quality);
  const dot = point && document.querySelector(`#curve circle[data-quality="${point.quality}"]`);
  // The curve's one Tab stop: the current point, or the first.
  const dots = document.querySelectorAll('#curve circle[data-quality]');
  dots.forEach((d) => d.setAttribute('tabindex', -1));
  if (dots.length) (dot || dots[0]).setAttribute('tabindex', 0);
  mark.style.display = dot ? '' : 'none';
  if (dot) {
    mark.setAttribute('cx', dot.getAttribute('cx'));
    mark.setAttribute('cy', dot.getAttribute('cy'));
  }
}

// ------------------------------------------------------------ zoom, pan, mark

// A picture's EXIF orientation, as a viewer shows it: the panes turn (and
// mirror) the stored picture, its blocks and their coordinates staying the
// file's. For each orientation: the CSS matrix (a, b, c, d, e, f) that
// takes a stored point (x, y) of the W x H picture on screen to the shown
// (a x + c y + e, b x + d y + f), e and f being 0, W or H; and the stored
// fractions of the point shown at the fractions (fx, fy).
const orientations = {
  1: { m: [1, 0, 0, 1, 0, 0], stored: (fx, fy) => [fx, fy] },
  2: { m: [-1, 0, 0, 1, 'W', 0], stored: (fx, fy) => [1 - fx, fy] },
  3: { m: [-1, 0, 0, -1, 'W', 'H'], stored: (fx, fy) => [1 - fx, 1 - fy] },
  4: { m: [1, 0, 0, -1, 0, 'H'], stored: (fx, fy) => [fx, 1 - fy] },
  5: { m: [0, 1, 1, 0, 0, 0], stored: (fx, fy) => [fy, fx] },
  6: { m: [0, 1, -1, 0, 'H', 0], stored: (fx, fy) => [fy, 1 - fx] },
  7: { m: [0, -1, -1, 0, 'H', 'W'], stored: (fx, fy) => [1 - fy, 1 - fx] },
  8: { m: [0, -1, 1, 0, 0, 'W'], stored: (fx, fy) => [1 - fy, fx] },
};

function orientation() {
  return orientations[(state.picture && state.picture.orientation) || 1];
}

// The reduction that fits the whole picture (as shown) in a pane: the
// smallest integer S with W / S and H / S within the pane.
function fitScale() {
  const pane = document.querySelector('.pane');
  const turned = (state.picture.orientation || 1) >= 5;
  const w = turned ? state.picture.height : state.picture.width, h = turned ? state.picture.width : state.picture.height;
  return Math.max(1, Math.ceil(w / Math.max(1, pane.clientWidth)), Math.ceil(h / Math.max(1, pane.clientHeight)));
}

// Screen pixels per picture pixel.
function zoomFactor() {
  return state.zoom === 'fit' ? 1 / fitScale() : state.zoom;
}

// The region of the picture that the panes ask for, and its reduction:
// all of it reduced to fit, or at 1:1 and more the part in view and half
// a pane around it (all of it for a turned picture).
function viewRegion() {
  const W = state.picture.width, H = state.picture.height;
  if (state.zoom === 'fit') return { x: 0, y: 0, w: W, h: H, scale: fitScale() };
  if ((state.picture.orientation || 1) !== 1) return { x: 0, y: 0, w: W, h: H, scale: 1 };
  const pane = document.querySelector('.pane'), z = state.zoom;
  const mx = pane.clientWidth / 2, my = pane.clientHeight / 2;
  const x0 = Math.max(0, Math.floor((pane.scrollLeft - mx) / z)), y0 = Math.max(0, Math.floor((pane.scrollTop - my) / z));
  const x1 = Math.min(W, Math.ceil((pane.scrollLeft + pane.clientWidth + mx) / z));
  const y1 = Math.min(H, Math.ceil((pane.scrollTop + pane.clientHeight + my) / z));
  return { x: x0, y: y0, w: Math.max(1, x1 - x0), h: Math.max(1, y1 - y0), scale: 1 };
}

// The panes' pictures: views of the region they show, never more.
function showViews() {
  if (!state.picture) return;
  const r = (state.view = viewRegion());
  const region = new URLSearchParams({ x: r.x, y: r.y, w: r.w, h: r.h, scale: r.scale });
  const q = query();
  $('original').src = withToken('/api/view?' + new URLSearchParams({ picture: state.picture.id, kind: 'original' }) + '&' + region);
  // A progressive file: the picture once the chosen scans have arrived.
  $('rebuilt').src = withToken('/api/view?' + q +
    (state.progressive && state.scan > 0 ? '&kind=scan&scan=' + state.scan + '&' : '&kind=rebuilt&') + region);
  $('third').src = withToken('/api/view?' + q + (state.bits ? '&kind=bits&' : `&kind=error&gain=${state.gain}&`) + region);
  showPlanes();
  placeViews();
}

// Whether the part in view lies in the region the panes hold.
function viewCovers() {
  if (!state.view || state.zoom === 'fit' || (state.picture.orientation || 1) !== 1) return true;
  const pane = document.querySelector('.pane'), z = state.zoom, r = state.view;
  return pane.scrollLeft / z >= r.x && pane.scrollTop / z >= r.y &&
    (pane.scrollLeft + pane.clientWidth) / z <= Math.min(state.picture.width, r.x + r.w) + 1 &&
    (pane.scrollTop + pane.clientHeight) / z <= Math.min(state.picture.height, r.y + r.h) + 1;
}

// The stages at the picture's size on screen, each view at its place in it.
function placeViews() {
  const z = zoomFactor(), w = state.picture.width * z, h = state.picture.height * z;
  const o = state.picture.orientation || 1;
  const turned = o >= 5;
  const m = orientation().m.map((v) => (v === 'W' ? w : v === 'H' ? h : v));
  const r = state.view || { x: 0, y: 0, w: state.picture.width, h: state.picture.height };
  for (const img of document.querySelectorAll('.stage img')) {
    img.style.left = r.x * z + 'px';
    img.style.top = r.y * z + 'px';
    img.style.width = r.w * z + 'px';
    img.style.height = r.h * z + 'px';
    const stage = img.parentElement;
    stage.style.transformOrigin = '0 0';
    stage.style.transform = o === 1 ? '' : `matrix(${m.join(',')})`;
    // The stage takes the room of the picture as shown.
    stage.style.width = (turned ? h : w) + 'px';
    stage.style.height = (turned ? w : h) + 'px';
  }
  showGrid();
  showMark();
}

// A new zoom keeps the chosen block in view: the panes scroll to centre it.
function showZoom() {
  if (!state.picture) return;
  if (state.block && state.zoom !== 'fit' && (state.picture.orientation || 1) === 1) {
    placeViews();  // the stages at the new size first, so that the panes can scroll there
    const [sx, sy] = subsampling();
    const z = state.zoom, pane = document.querySelector('.pane');
    const cx = (state.block.x * 8 + 4) * sx * z, cy = (state.block.y * 8 + 4) * sy * z;
    for (const p of document.querySelectorAll('.pane')) {
      p.scrollLeft = Math.max(0, cx - pane.clientWidth / 2);
      p.scrollTop = Math.max(0, cy - pane.clientHeight / 2);
    }
  }
  showViews();
}

// The three panes scroll together.
let panning = false;
function pan(from) {
  if (panning) return;
  panning = true;
  for (const pane of document.querySelectorAll('.pane')) {
    if (pane === from) continue;
    pane.scrollLeft = from.scrollLeft;
    pane.scrollTop = from.scrollTop;
  }
  panning = false;
}

// The 8x8 block grid on the pictures (and in colour the MCU grid, in a
// second colour), in the stored picture's pixels: the stage turns it with
// the picture. Lines of one screen pixel every 8 z (and 8 h z, 8 v z).
function showGrid() {
  const on = state.grid && state.picture;
  const z = zoomFactor();
  const mcu = { grey: [1, 1], 444: [1, 1], 422: [2, 1], 420: [2, 2] }[state.colour];
  for (const grid of document.querySelectorAll('.stage .grid')) {
    grid.hidden = !on;
    if (!on) continue;
    const b = 8 * z, mx = 8 * mcu[0] * z, my = 8 * mcu[1] * z;
    const lines = (step, colour, vertical) =>
      `repeating-linear-gradient(${vertical ? 'to right' : 'to bottom'}, ${colour} 0 1px, transparent 1px ${step}px)`;
    // Lines closer than 6 screen pixels would hide the picture: left out
    // (zoom in to see them).
    const layers = [];
    if (state.colour !== 'grey' && mx >= 6 && my >= 6)
      layers.push(lines(mx, 'rgba(255,96,0,0.85)', true), lines(my, 'rgba(255,96,0,0.85)', false));
    if (b >= 6) layers.push(lines(b, 'rgba(255,255,255,0.45)', true), lines(b, 'rgba(255,255,255,0.45)', false));
    grid.style.backgroundImage = layers.join(', ') || 'none';
    grid.style.width = state.picture.width * z + 'px';
    grid.style.height = state.picture.height * z + 'px';
  }
}

function showMark() {
  for (const mark of document.querySelectorAll('.mark')) {
    if (!state.block) {
      mark.style.display = 'none';
      continue;
    }
    const [sx, sy] = subsampling();
    const z = zoomFactor(), w = state.picture.width, h = state.picture.height;
    const x = state.block.x * 8 * sx, y = state.block.y * 8 * sy;
    // A block reduced to a few screen pixels gets a mark of at least 14,
    // centred on it, so that it is seen from the back of the room.
    const bw = Math.min(8 * sx, w - x) * z, bh = Math.min(8 * sy, h - y) * z;
    const mw = Math.max(bw, 14), mh = Math.max(bh, 14);
    mark.style.display = 'block';
    mark.style.left = x * z - (mw - bw) / 2 - 3 + 'px';
    mark.style.top = y * z - (mh - bh) / 2 - 3 + 'px';
    mark.style.width = mw + 'px';
    mark.style.height = mh + 'px';
  }
  // On the planes, each of which covers the whole picture at its own
  // size: the block's part of the picture, in shares of it.
  for (const mark of document.querySelectorAll('.plane-mark')) {
    mark.style.display = state.block && state.colour !== 'grey' ? 'block' : 'none';
    if (!state.block) continue;
    const [sx, sy] = subsampling();
    const w = state.picture.width, h = state.picture.height;
    const x = state.block.x * 8 * sx, y = state.block.y * 8 * sy;
    mark.style.left = (100 * x) / w + '%';
    mark.style.top = (100 * y) / h + '%';
    mark.style.width = (100 * Math.min(8 * sx, w - x)) / w + '%';
    mark.style.height = (100 * Math.min(8 * sy, h - y)) / h + '%';
  }
}

function pickBlock(event) {
  const rect = event.currentTarget.parentElement.getBoundingClientRect();  // the stage: the picture as shown
  const [fx, fy] = orientation().stored((event.clientX - rect.left) / rect.width, (event.clientY - rect.top) / rect.height);
  const x = Math.min(state.picture.width - 1, Math.floor(fx * state.picture.width));
  const y = Math.min(state.picture.height - 1, Math.floor(fy * state.picture.height));
  const [sx, sy] = subsampling();
  selectBlock(Math.floor(Math.floor(x / sx) / 8), Math.floor(Math.floor(y / sy) / 8));
}

function selectBlock(x, y) {
  const [bx, by] = planeBlocks();
  state.block = { x: Math.max(0, Math.min(bx - 1, x)), y: Math.max(0, Math.min(by - 1, y)) };
  showMark();
  inspect();
}

function moveBlock(event) {
  // + and -: the next zoom of the chooser, up or down.
  if (event.key === '+' || event.key === '-') {
    event.preventDefault();
    const chooser = $('zoom');
    const next = chooser.selectedIndex + (event.key === '+' ? 1 : -1);
    if (next < 0 || next >= chooser.options.length) return;
    chooser.selectedIndex = next;
    chooser.dispatchEvent(new Event('change'));
    return;
  }
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
  if (!steps || !state.picture) return;
  event.preventDefault();
  const b = state.block || { x: 0, y: 0 };
  selectBlock(b.x + (state.block ? steps[0] : 0), b.y + (state.block ? steps[1] : 0));
}

// ------------------------------------------------------------ the block

function matrix(caption, values, marked) {
  const table = document.createElement('table');
  table.className = 'matrix';
  table.createCaption().textContent = caption;
  for (let r = 0; r < 8; ++r) {
    const row = table.insertRow();
    for (let c = 0; c < 8; ++c) {
      const cell = row.insertCell();
      cell.textContent = values[r * 8 + c];
      if (marked && values[r * 8 + c] !== 0) cell.className = 'nonzero';
    }
  }
  return table;
}

// The steps table's cells, edited in place: Enter or leaving the cell
// applies the table to the whole picture, as --steps (or, for a chroma
// block, --chroma-steps) would.
function editable(table, values) {
  const chroma = state.colour !== 'grey' && state.component !== 'Y';
  table.querySelectorAll('td').forEach((cell, k) => {
    cell.contentEditable = 'true';
    cell.inputMode = 'numeric';
    cell.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        cell.blur();
      }
    });
    cell.addEventListener('blur', () => {
      const text = cell.textContent.trim();
      if (text === String(values[k])) return;
      const n = Number(text);
      if (!/^[0-9]+$/.test(text) || n < 1 || n > 32767) {
        say('Un pas va de 1 à 32767.');
        cell.textContent = values[k];
        return;
      }
      const edited = values.slice();
      edited[k] = n;
      if (chroma) state.chromaSteps = edited;
      else state.steps = edited;
      showEdited();
      refresh();
      loadCurve();
    });
  });
}

// The edited tables: the way back to -q's, and each as the file --steps reads.
function showEdited() {
  const edited = state.steps || state.chromaSteps;
  $('reset-steps').hidden = !edited;
  for (const [id, table, name] of [['get-steps', state.steps, 'steps.txt'], ['get-chroma-steps', state.chromaSteps, 'chroma-steps.txt']]) {
    const link = $(id);
    link.hidden = !table;
    if (!table) continue;
    const rows = [];
    for (let r = 0; r < 8; ++r) rows.push(table.slice(r * 8, r * 8 + 8).join(' '));
    link.href = 'data:text/plain;charset=utf-8,' + encodeURIComponent(rows.join('\n') + '\n');
    link.download = name;
  }
}

function clearInspector() {
  $('block-title').textContent = 'Le bloc : cliquez une image';
  for (const id of ['m-pixels', 'm-dct', 'm-quant', 'm-back', 'kept', 'walk', 'zigzag-grid', 'stored']) $(id).replaceChildren();
  $('zigzag').textContent = '';
  for (const hit of document.querySelectorAll('.basis .hit')) hit.remove();
  $('get-table').removeAttribute('href');
  showMark();
}

// The chosen block's place in a request (the first block when none is
// chosen): x, y, and in colour its component; with more.
function blockParams(more = {}) {
  const p = { x: state.block ? state.block.x : 0, y: state.block ? state.block.y : 0, ...more };
  if (state.colour !== 'grey') p.component = state.component;
  return p;
}

async function inspect() {
  showCommand();
  const { seq, signal } = fresh('block');
  const extra = blockParams();
  $('get-table').href = withToken('/api/block?' + query(extra));
  extra.keep = state.keep;
  try {
    const walk = await ask('/api/explain?' + query(extra), signal);
    if (seq !== latest.block) return;
    const name = state.colour === 'grey' ? '' : ` de ${state.component}`;
    $('block-title').textContent = `Le bloc ${walk.block[0]},${walk.block[1]}${name} : ${walk.bits} bits ` +
      `(colonnes ${walk.block[0] * 8} à ${walk.block[0] * 8 + 7}, lignes ${walk.block[1] * 8} à ${walk.block[1] * 8 + 7})`;
    // 2. The block's 64 pixels as grey squares with their values.
    const pixels = matrix('Les 64 pixels du bloc', walk.pixels);
    pixels.classList.add('squares');
    pixels.querySelectorAll('td').forEach((cell, k) => {
      const v = Math.max(0, Math.min(255, walk.pixels[k]));
      cell.style.background = `rgb(${v}, ${v}, ${v})`;
      cell.style.color = v < 128 ? '#fff' : '#000';
    });
    $('m-pixels').replaceChildren(pixels);
    // 3. The DCT before quantisation, to one decimal (the API gives its
    // doubles), on a signed map: blue positive, orange negative, the
    // stronger the larger |value| against the block's largest.
    const dct = matrix('La DCT avant quantification', walk.dct.map((v) => frenchFixed(v, 1)));
    dct.id = 'dct';
    dct.classList.add('signed');
    // (The AC terms against the largest of them: the DC, far larger, in
    // full colour, would leave them all pale.)
    const top = Math.max(...walk.dct.slice(1).map(Math.abs)) || 1;
    dct.querySelectorAll('td').forEach((cell, k) => {
      const a = Math.min(1, Math.sqrt(Math.abs(walk.dct[k]) / top));
      cell.style.background = walk.dct[k] >= 0 ? `rgba(33, 102, 172, ${a})` : `rgba(230, 97, 1, ${a})`;
      if (a > 0.6) cell.style.color = '#fff';
    });
    $('m-dct').replaceChildren(dct);
    $('kept').replaceChildren(
      matrix(`Reconstruit des ${walk.keep} premiers`, walk.kept),
      matrix('Son erreur', walk.kept_error),
    );
    // 4. The steps, editable, and the quantised coefficients, zeros grey.
    const steps = matrix('Pas de quantification (modifiables)', walk.steps);
    steps.id = 'steps';
    editable(steps, walk.steps);
    const coefficients = matrix('Coefficients quantifiés (les zéros en gris)', walk.coefficients, true);
    coefficients.id = 'coefficients';
    $('m-quant').replaceChildren(steps, coefficients);
    // 5. The zig-zag over the coefficients, its sequence, the symbols.
    $('zigzag').textContent = walk.zigzag.join(' ');
    $('zigzag-grid').replaceChildren(zigzagGrid(walk));
    // 7. Back: the block rebuilt as dctblock rebuilds it, and its error.
    $('m-back').replaceChildren(
      matrix('Reconstruit (comme dctblock)', walk.rebuilt),
      matrix('Erreur (reconstruit - pixels)', walk.error),
    );
    showWalk(walk);
    linkSymbols(walk);
    if (state.colour !== 'grey') {  // the block's first pixel, in the picture's pixels
      const [sx, sy] = subsampling();
      showPixel(Math.min(state.picture.width - 1, walk.block[0] * 8 * sx), Math.min(state.picture.height - 1, walk.block[1] * 8 * sy));
    }
    showBasis(walk.coefficients);
    showFile();
    showStored();
  } catch (error) {
    if (!ignorable(error) && seq === latest.block) say(error.message);
  }
}

function showWalk(walk) {
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const h of ['position', 'symbole', 'valeur', 'mot de code', 'bits sup.', 'bits']) {
    const th = document.createElement('th');
    th.textContent = h;
    head.append(th);
  }
  const body = table.createTBody();
  for (const s of walk.symbols) {
    const row = body.insertRow();
    const symbol = s.kind === 'DC' ? `DC taille ${s.size}` : s.kind === 'AC' ? `AC ${s.run}/${s.size}`
      : s.kind === 'ZRL' ? 'ZRL (15/0)' : 'EOB (0/0)';
    const position = s.kind === 'DC' ? 'DC' : s.position === 64 ? 'fin' : s.position;
    const value = s.kind === 'AC' || s.kind === 'DC' ? s.value : '';
    for (const v of [position, symbol, value, s.code, s.extra, s.bits]) row.insertCell().textContent = v;
  }
  const foot = table.createTFoot().insertRow();
  foot.insertCell().textContent = 'total';
  const total = foot.insertCell();
  total.colSpan = 5;
  total.textContent = `${walk.bits} bits, au lieu des 512 du bloc brut ; DC : ${walk.coefficients[0]} - ` +
    `${walk.dc_shift} = ${walk.coded_dc}, différence avec le bloc précédent ${walk.dc_diff}`;
  $('walk').replaceChildren(table);
}

// The quantised coefficients on an 8 x 8 grid with the zig-zag path drawn
// through them, in the order the API gives (zigzag_order: the natural
// index of each position).
function zigzagGrid(walk) {
  const figure = document.createElement('figure');
  figure.append(Object.assign(document.createElement('figcaption'), { textContent: 'Le parcours en zig-zag' }));
  const box = document.createElement('div');
  box.className = 'zz';
  const table = matrix('', walk.coefficients, true);
  table.deleteCaption();
  table.id = 'zz-table';
  box.append(table);
  figure.append(box);
  const path = document.createElementNS(svgNS, 'svg');
  path.setAttribute('viewBox', '0 0 8 8');
  path.setAttribute('preserveAspectRatio', 'none');
  path.setAttribute('aria-hidden', 'true');
  const line = document.createElementNS(svgNS, 'polyline');
  line.setAttribute('points', walk.zigzag_order.map((k) => `${(k % 8) + 0.5},${Math.floor(k / 8) + 0.5}`).join(' '));
  path.append(line);
  box.append(path);
  return figure;
}

// Pointing at a symbol marks the coefficients it codes (a run's zeros and
// its coefficient; EOB the rest of the block), in the zig-zag grid and the
// quantised coefficients; pointing at a coefficient marks its symbol.
function linkSymbols(walk) {
  const rows = [...$('walk').querySelectorAll('tbody tr')];
  const spans = [];  // each symbol's zig-zag positions, first to last
  let next = 1;
  walk.symbols.forEach((s) => {
    if (s.kind === 'DC') spans.push([0, 0]);
    else if (s.kind === 'EOB') spans.push([next, 63]);
    else {
      const last = next + (s.kind === 'ZRL' ? 15 : s.run);
      spans.push([next, last]);
      next = last + 1;
    }
  });
  const cells = (id) => [...document.querySelectorAll(`#${id} td`)];
  const grids = [cells('zz-table'), cells('coefficients')];
  const mark = (n, on) => {
    rows[n]?.classList.toggle('pointed', on);
    const [a, b] = spans[n];
    for (let pos = a; pos <= b; ++pos)
      for (const grid of grids) grid[walk.zigzag_order[pos]]?.classList.toggle('pointed', on);
  };
  rows.forEach((row, n) => {
    row.tabIndex = 0;
    for (const [event, on] of [['mouseenter', true], ['mouseleave', false], ['focus', true], ['blur', false]])
      row.addEventListener(event, () => mark(n, on));
  });
  for (const grid of grids)
    grid.forEach((cell, k) => {
      const pos = walk.zigzag_order.indexOf(k);
      const n = spans.findIndex(([a, b]) => pos >= a && pos <= b);
      if (n < 0) return;
      cell.addEventListener('mouseenter', () => mark(n, true));
      cell.addEventListener('mouseleave', () => mark(n, false));
    });
}

// The 64 basis patterns (542 pixels: tiles of 64, gaps of 4, a border of
// 1), the block's non-zero coefficients marked on theirs.
function showBasis(coefficients) {
  const box = $('basis');
  for (const hit of box.querySelectorAll('.hit')) hit.remove();
  const percent = (v) => (v / 542) * 100 + '%';
  coefficients.forEach((value, k) => {
    if (value === 0) return;
    const r = Math.floor(k / 8), c = k % 8;
    const hit = document.createElement('div');
    hit.className = 'hit';
    hit.style.left = percent(1 + c * 68);
    hit.style.top = percent(1 + r * 68);
    hit.style.width = percent(64);
    hit.style.height = percent(64);
    hit.textContent = value;
    box.append(hit);
  });
}

// ------------------------------------------------------------ the .jpg's bytes

// The .jpg of the page's request in hex, 16 bytes a line: every segment
// coloured and named (from the API's markers: a segment runs from its
// offset over its 2 marker bytes and its length), the coded data after
// SOS with its stuffed zero bytes shown as such, and the chosen block's
// bytes (the API's file_bits) framed. The headers are shown whole; of the
// coded data, the lines around the block and the last line.
async function showFile() {
  if (!$('file').open || !state.picture) return;
  if (!state.block) {
    drawHex(null, null);
    return;
  }
  const { seq, signal } = fresh('file');
  const extra = blockParams({ jpeg: 1 });
  try {
    const [bytes, walk] = await Promise.all([
      ask('/api/jpeg?' + query(), signal, 'bytes'),
      ask('/api/explain?' + query(extra), signal),
    ]);
    if (seq !== latest.file) return;
    drawHex(bytes, walk);
  } catch (error) {
    if (!ignorable(error) && seq === latest.file) say(error.message);
  }
}

function drawHex(bytes, walk) {
  if (!walk) {
    $('file-span').textContent = 'Cliquez un bloc d\'une image pour voir ses octets dans le fichier.';
    $('hex').replaceChildren();
    return;
  }
  const [from, to] = walk.file_bits;
  $('file-span').textContent = `Le bloc ${walk.block[0]},${walk.block[1]} : ${walk.bits} bits, du bit ` +
    `${from} au bit ${to - 1} du fichier, soit les octets ${Math.floor(from / 8)} à ${Math.floor((to - 1) / 8)} ` +
    `(en hexadécimal ${Math.floor(from / 8).toString(16)} à ${Math.floor((to - 1) / 8).toString(16)}, encadrés) ; ` +
    `le fichier a ${bytes.length} octets.`;
  $('hex').replaceChildren(...hexView(bytes, walk.file_markers, [walk.file_bits]));
}

// A file's bytes in hex, 16 a line, from its segments (the API's markers:
// a segment runs from its offset over its 2 marker bytes and its length;
// the coded data of a scan from the end of its SOS to the next marker),
// the bytes of the bit spans given ([first bit, one past the last]) framed.
// The headers are shown whole, of the coded data the lines around the
// spans and the last line.
function hexView(bytes, markers, spans) {
  const owner = new Array(bytes.length).fill(null);
  const coded = new Uint8Array(bytes.length);
  // A 00 after FF in the coded data: a stuffed byte, which the decoder skips.
  const stuffedAt = (i) => coded[i] === 1 && bytes[i] === 0 && i > 0 && bytes[i - 1] === 0xff;
  let headerEnd = 0;
  markers.forEach((m, k) => {
    const end = m.marker === 'SOI' || m.marker === 'EOI' ? m.offset + 2 : m.offset + 2 + m.length;
    for (let i = m.offset; i < Math.min(end, bytes.length); ++i) owner[i] = m.marker;
    if (m.marker === 'SOS') {
      if (!headerEnd) headerEnd = end;
      const stop = k + 1 < markers.length ? markers[k + 1].offset : bytes.length;
      coded.fill(1, end, Math.min(stop, bytes.length));
    }
  });
  const inBlock = new Uint8Array(bytes.length);
  const lines = new Set();
  const addLines = (a, b) => { for (let l = Math.max(0, a); l <= b; ++l) lines.add(l); };
  addLines(0, Math.floor(headerEnd / 16) + 1);
  for (const [from, to] of spans) {
    if (to <= from) continue;
    const first = Math.floor(from / 8), last = Math.floor((to - 1) / 8);
    inBlock.fill(1, first, last + 1);
    addLines(Math.floor(first / 16) - 2, Math.floor(last / 16) + 2);
  }
  addLines(Math.floor((bytes.length - 1) / 16), Math.floor((bytes.length - 1) / 16));
  const table = document.createElement('table');
  let previous = -1;
  for (const l of [...lines].sort((a, b) => a - b)) {
    if (l * 16 >= bytes.length) continue;
    if (previous >= 0 && l !== previous + 1) table.insertRow().insertCell().textContent = '…';
    previous = l;
    const row = table.insertRow();
    row.insertCell().textContent = (l * 16).toString(16).padStart(8, '0');
    const hex = row.insertCell(), text = row.insertCell();
    for (let i = l * 16; i < Math.min(bytes.length, l * 16 + 16); ++i) {
      const b = document.createElement('span');
      b.textContent = bytes[i].toString(16).padStart(2, '0');
      const data = coded[i] === 1;
      const stuffed = stuffedAt(i);
      b.className = 'seg-' + (data ? 'data' : (owner[i] || 'none').replace(/[0-9]+$/, ''));
      if (stuffed) b.classList.add('stuffed');
      if (inBlock[i]) b.classList.add('in-block');
      b.title = `octet ${i} : ${data ? 'données codées' : owner[i] || ''}${stuffed ? ' (octet 00 de bourrage)' : ''}`;
      hex.append(b, ' ');
      text.append(bytes[i] >= 32 && bytes[i] < 127 ? String.fromCharCode(bytes[i]) : '.');
    }
  }
  // Each span's bytes bit by bit: the block's bits (from its first to its
  // last, which need not fall on byte edges) in bold, a stuffed byte as
  // such.
  const bitLines = [];
  for (const [from, to] of spans) {
    if (to <= from) continue;
    const line = document.createElement('p');
    line.className = 'bits';
    line.append(Object.assign(document.createElement('span'), { className: 'bits-label', textContent: 'ces octets bit à bit, ceux du bloc en gras : ' }));
    for (let i = Math.floor(from / 8); i <= Math.floor((to - 1) / 8); ++i) {
      const byte = document.createElement('span');
      if (stuffedAt(i)) {
        byte.className = 'stuffed';
        byte.textContent = '00000000';
        byte.title = `octet ${i} : octet 00 de bourrage, sauté par le décodeur`;
      } else {
        const digits = bytes[i].toString(2).padStart(8, '0');
        for (let b = 0; b < 8; ++b) {
          const bit = document.createElement(i * 8 + b >= from && i * 8 + b < to ? 'b' : 'span');
          bit.textContent = digits[b];
          byte.append(bit);
        }
        byte.title = `octet ${i}`;
      }
      line.append(byte, ' ');
    }
    bitLines.push(line);
  }
  const legend = document.createElement('p');
  legend.className = 'hex-legend';
  for (const [c, label] of [['SOI', 'SOI, EOI'], ['APP', 'APP0 (JFIF)'], ['DQT', 'DQT : quantification'],
    ['SOF', 'SOF : l\'image'], ['DHT', 'DHT : Huffman'], ['SOS', 'SOS : la passe'], ['data', 'données codées'],
    ['data stuffed', '00 de bourrage'], ['data in-block', 'octets du bloc']]) {
    const s = document.createElement('span');
    s.className = c.split(' ').map((x, n) => (n === 0 ? 'seg-' + x : x)).join(' ');
    s.textContent = label;
    legend.append(s, ' ');
  }
  return [...bitLines, legend, table];
}

// ------------------------------------------------------------ a JPEG's inspection

// A table of text: its class, its caption (none: null), its head row and
// its rows.
function textTable(className, caption, head, rows) {
  const t = document.createElement('table');
  t.className = className;
  if (caption !== null) t.createCaption().textContent = caption;
  const h = t.createTHead().insertRow();
  for (const v of head) h.insertCell().textContent = v;
  for (const r of rows) {
    const row = t.insertRow();
    for (const v of r) row.insertCell().textContent = v;
  }
  return t;
}

async function showInspection() {
  const box = $('inspection');
  box.hidden = !state.picture.jpeg;
  if (!state.picture.jpeg) return;
  try {
    const j = await ask('/api/inspect?' + new URLSearchParams({ picture: state.picture.id }));
    const grid = (caption, head, rows) => textTable('facts', caption, head, rows);
    const yes = (b) => (b === null || b === undefined ? '' : b ? 'oui' : 'non');
    $('inspection-body').replaceChildren(
      grid('Le fichier', ['', ''], [
        ['nom', j.file], ['octets', j.bytes], ['taille', `${j.width} x ${j.height}`], ['procédé', j.process],
        ['codage', j.coding], ['échantillonnage', j.sampling], ['bits par pixel', frenchFixed(j.bits_per_pixel, 3)],
        ['intervalle de reprise', j.restart_interval], ['bits recomptés par la suite', yes(j.bits_match)]]),
      grid('Les composantes', ['id', 'h', 'v', 'table'], j.components.map((c) => [c.id, c.h, c.v, c.table])),
      grid('Les tables de quantification', ['id', 'qualité de la norme', 'exacte', 'qualité de la suite'],
        j.tables.map((t) => [t.id, t.quality, yes(t.exact), t.suite_quality])),
      grid('Les tables de Huffman', ['classe', 'id', 'typique'], j.huffman.map((h) => [h.class, h.id, yes(h.typical)])),
      grid('Les passes', ['composantes', 'Ss', 'Se', 'Ah', 'Al', 'octets', 'avec bourrage'],
        j.scans.map((p) => [p.components.join(' '), p.ss, p.se, p.ah, p.al, p.bytes, p.stuffed_bytes])),
      grid('Les segments', ['marqueur', 'position', 'longueur'], j.markers.map((m) => [m.marker, m.offset, m.length])),
    );
    for (const t of j.tables) $('inspection-body').append(matrix(`Table ${t.id} du fichier`, t.steps));
  } catch (error) {
    $('inspection-body').textContent = error.message;
  }
}

// A JPEG picture's own file in hex, with its stored block's bits framed
// (one span, or one a scan of a progressive file), when it is open.
async function showOwnFile(stored) {
  if (!$('own-file').open || !state.picture.jpeg) return;
  try {
    const [bytes, j] = await Promise.all([
      ask('/api/file?' + new URLSearchParams({ picture: state.picture.id }), undefined, 'bytes'),
      ask('/api/inspect?' + new URLSearchParams({ picture: state.picture.id })),
    ]);
    const spans = !stored ? [] : stored.file_bits ? [stored.file_bits] : (stored.scans || []).map((p) => p.file_bits);
    const where = spans.filter(([a, b]) => b > a).map(([a, b]) => `du bit ${a} au bit ${b - 1}`).join(', ');
    $('own-span').textContent = stored && spans.length
      ? `Le bloc ${stored.block[0]},${stored.block[1]} tel que ce fichier le stocke : ${stored.bits} bits, ${where} ` +
        '(octets encadrés).'
      : 'Cliquez un bloc d\'une image pour voir ses octets dans ce fichier.';
    $('own-hex').replaceChildren(...hexView(bytes, j.markers, spans));
  } catch (error) {
    $('own-hex').textContent = error.message;
  }
}

// A JPEG picture's own block, as its file stores it (--inspect --explain):
// its table, its coefficients and the file's code words.
async function showStored() {
  if (!state.picture.jpeg || !state.block) {
    $('stored').replaceChildren();
    showOwnFile(null);
    return;
  }
  const extra = blockParams({ picture: state.picture.id });
  try {
    const w = await ask('/api/inspect?' + new URLSearchParams(extra));
    const parts = [matrix(`Table ${w.table} du fichier`, w.steps), matrix('Coefficients stockés', w.coefficients, true)];
    const note = document.createElement('p');
    if (w.symbols) {
      const name = (sym) => (sym.kind === 'DC' ? `DC taille ${sym.size}` : sym.kind === 'AC' ? `AC ${sym.run}/${sym.size}` : sym.kind);
      parts.push(textTable('symbols', null, ['symbole', 'valeur', 'mot de code', 'bits sup.', 'bits'],
        w.symbols.map((sym) => [name(sym), sym.value, sym.code, sym.extra, sym.bits])));
      note.textContent = `${w.bits} bits dans le fichier, avec les tables du fichier.`;
    } else if (w.scans) {
      note.textContent = `Fichier progressif : ${w.bits} bits pour ce bloc sur ${w.scans.length} passes.`;
    } else {
      note.textContent = `Le codage du bloc n'est pas montré : ${w.not_walked}.`;
    }
    $('stored').replaceChildren(...parts, note);
    showOwnFile(w);
  } catch (error) {
    $('stored').textContent = error.message;
  }
}

// ------------------------------------------------------------ wiring

function start() {
  $('file').addEventListener('toggle', () => showFile());
  $('own-file').addEventListener('toggle', () => showStored());
  $('picture').addEventListener('change', (e) => {
    choosePicture(state.pictures.find((p) => String(p.id) === e.target.value)).catch((error) => say(error.message));
  });
  $('upload').addEventListener('change', (e) => {
    if (e.target.files.length) upload(e.target.files[0]);
    e.target.value = '';
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    if (e.dataTransfer.files.length) upload(e.dataTransfer.files[0]);
  });
  $('slider').addEventListener('input', (e) => setQuality(Number(e.target.value)));
  $('quality').addEventListener('change', (e) => {
    const n = Number(e.target.value);
    const lo = state.standard ? 1 : 0, hi = state.standard ? 100 : 2184;
    if (!Number.isInteger(n) || n < lo || n > hi) {
      say(`La qualité va de ${lo} à ${hi}.`);
      e.target.value = state.quality;
      return;
    }
    setQuality(n);
  });
  $('standard').addEventListener('change', (e) => setStandard(e.target.checked));
  // Tables made for the picture change the bits only: the figures, the
  // block's code words, the bits map, the .jpg and the curve.
  $('grid').addEventListener('change', (e) => {
    state.grid = e.target.checked;
    showGrid();
  });
  $('curve-log').addEventListener('change', (e) => {
    state.curveLog = e.target.checked;
    if (curvePoints.length) drawCurve();
  });
  $('gain').addEventListener('change', (e) => {
    const n = Number(e.target.value);
    if (!Number.isInteger(n) || n < 1 || n > 255) {
      say('Le gain va de 1 à 255.');
      e.target.value = state.gain;
      return;
    }
    state.gain = n;
    refresh();
  });
  // The pointer on a plane: its pixel's conversion, as the suite makes it.
  for (const id of ['plane-Y', 'plane-Cb', 'plane-Cr']) $(id).addEventListener('mousemove', pointAt);
  $('planes').addEventListener('toggle', showPlanes);
  $('reset-steps').addEventListener('click', () => {
    state.steps = state.chromaSteps = null;
    showEdited();
    refresh();
    loadCurve();
  });
  $('keep').addEventListener('input', (e) => {
    state.keep = Number(e.target.value);
    $('keep-count').textContent = state.keep;
    if (state.block) inspect();
    else showCommand();
  });
  $('optimize').addEventListener('change', (e) => {
    state.optimize = e.target.checked;
    refresh();
    loadCurve();
  });
  // A progressive file: its scans from /api/code, a slider over them.
  $('progressive').addEventListener('change', (e) => {
    state.progressive = e.target.checked;
    state.scan = 0;
    $('scan-label').hidden = !state.progressive;
    refresh();
  });
  $('scan').addEventListener('input', (e) => {
    state.scan = Number(e.target.value);
    showScanCount();
    showViews();
  });
  $('colour').addEventListener('change', (e) => {
    state.colour = e.target.value;
    state.scan = 0;  // another file, other scans
    $('component-label').hidden = state.colour === 'grey';
    if (state.colour === 'grey') state.component = 'Y';
    $('component').value = state.component;
    state.block = null;
    clearInspector();
    refresh();
    loadCurve();
  });
  // Another component: the block at the same place in the picture (its
  // first pixel's), in the new plane's own coordinates.
  $('component').addEventListener('change', (e) => {
    const [sx, sy] = subsampling();
    state.component = e.target.value;
    const [tx, ty] = subsampling();
    if (state.block) {
      const [bx, by] = planeBlocks();
      state.block = {
        x: Math.min(bx - 1, Math.floor((state.block.x * sx) / tx)),
        y: Math.min(by - 1, Math.floor((state.block.y * sy) / ty)),
      };
      showMark();
      inspect();
    } else {
      clearInspector();
    }
  });
  // The standard's tables (quality 50, Annex K) as edited tables, from
  // the API: in colour, each component its own (the luminance table for Y,
  // the chrominance one for Cb and Cr), as --standard -q 50 codes them.
  $('standard-steps').addEventListener('click', async () => {
    const p = new URLSearchParams(query({ standard: 1, q: 50, x: 0, y: 0 }));
    p.delete('steps');
    p.delete('chroma_steps');
    const stepsOf = async (component) => {
      p.set('component', component);
      return (await ask('/api/explain?' + p)).steps;
    };
    try {
      const luminance = await stepsOf('Y');
      const chrominance = state.colour !== 'grey' ? await stepsOf('Cb') : null;
      state.steps = luminance;
      if (chrominance) state.chromaSteps = chrominance;
      showEdited();
      refresh();
      loadCurve();
    } catch (error) {
      say(error.message);
    }
  });
  $('decoded').addEventListener('change', (e) => {
    state.decoded = e.target.checked;
    refresh();
  });
  $('zoom').addEventListener('change', (e) => {
    state.zoom = e.target.value === 'fit' ? 'fit' : Number(e.target.value);
    showZoom();
  });
  $('bits').addEventListener('change', (e) => {
    state.bits = e.target.checked;
    refresh();
  });
  $('bigger').addEventListener('click', (e) => {
    const on = document.documentElement.classList.toggle('big');
    e.target.setAttribute('aria-pressed', String(on));
  });
  for (const pane of document.querySelectorAll('.pane')) {
    pane.addEventListener('scroll', () => {
      pan(pane);
      // Past the region held: the views of the new part, once the panning rests.
      clearTimeout(state.panTimer);
      state.panTimer = setTimeout(() => {
        if (!viewCovers()) showViews();
      }, 120);
    });
    pane.addEventListener('keydown', moveBlock);
  }
  for (const img of document.querySelectorAll('.stage img')) img.addEventListener('click', pickBlock);
  window.addEventListener('resize', () => {
    if (state.zoom === 'fit') showViews();
  });
  $('component-label').hidden = true;
  $('basis-img').src = withToken('/api/image?kind=basis');
  loadPictures().catch((error) => say(error.message));
}

start();
