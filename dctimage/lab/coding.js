// The pictures (the lab's, an upload), the coding's summary and command,
// the planes, the pixel under the pointer, the quality and the scans.
import { clearInspector, inspect, showEdited } from './block.js';
import { loadCurve, markCurve } from './curve.js';
import { showFile } from './hex.js';
import { showInspection } from './inspection.js';
import { $, damageParam, forgetNotes, frenchFixed, grouped, note, page, qualities, query, say, state } from './state.js';
import { ask, fresh, ignorable, latest, sendPicture, setLink, showPicture } from './transport.js';
import { fitScale, showViews, turnPlanes } from './views.js';

// ------------------------------------------------------------ pictures

export async function loadPictures(select) {
  state.pictures = await ask('/api/pictures');
  const chooser = $('picture');
  chooser.replaceChildren();
  for (const p of state.pictures) {
    const option = document.createElement('option');
    option.value = p.id;
    // Two uploads of the same name are told apart by their number.
    const twice = state.pictures.filter((o) => o.name === p.name).length > 1;
    // Its size as shown: a picture stored turned (EXIF 5 to 8) is shown upright.
    const [w, h] = (p.orientation || 1) >= 5 ? [p.height, p.width] : [p.width, p.height];
    option.textContent = `${p.name}${twice ? ' n° ' + p.id : ''} (${grouped(w)} × ${grouped(h)}${p.colour ? ', couleur' : ''})`;
    chooser.append(option);
  }
  const chosen = state.pictures.find((p) => p.id === select) || state.pictures[0];
  chooser.value = chosen.id;
  await choosePicture(chosen);
}

export async function choosePicture(picture) {
  state.grids = await ask('/api/grids?' + new URLSearchParams({ picture: picture.id }));
  state.picture = picture;
  state.block = null;
  state.damage = null;  // another file
  forgetNotes();  // the last picture's failures and warnings
  // The last picture's pixel, and any answer still coming for it or for
  // its block (whose walk would show its first pixel).
  ++pointed;
  fresh('block');
  $('pixel').textContent = '';
  // A file that stores its picture turned: the views show it upright.
  const o = picture.orientation || 1;
  $('turned').hidden = o === 1;
  $('turned').textContent = o === 1 ? '' : `Ce fichier stocke l'image tournée (orientation EXIF ${o})\u00a0: les vues la ` +
    'montrent à l\'endroit, comme une visionneuse, et les plans aussi\u202f; les blocs et leurs coordonnées restent ceux du fichier, ' +
    'et un clic choisit le bloc stocké sous le pointeur.';
  if (!picture.colour && state.colour !== 'grey') {
    state.colour = 'grey';
    $('colour').value = 'grey';
  }
  // A colour JPEG opens in its own sampling, so that the block coded is the
  // block the file stores; another colour picture in 4:2:0, as cameras
  // write it, when the last one was grey (else in the last mode).
  if (picture.colour && (picture.sampling || state.colour === 'grey')) {
    state.colour = picture.sampling || '420';
    $('colour').value = state.colour;
  }
  $('component-label').hidden = state.colour === 'grey';
  $('colour-label').hidden = !picture.colour;
  state.view = null;
  // Its first figures wait for the sums of all its blocks: said until they come.
  say('Calcul de la DCT de ' + picture.name + '…');
  clearInspector();
  showInspection();
  refresh();
  loadCurve();
}

export async function upload(file) {
  say('Envoi de ' + file.name + '…');
  try {
    const body = await sendPicture(file);
    state.uploads.add(body.id);
    await loadPictures(body.id);
    say('');
    note('warnings', (body.warnings || []).map((w) => 'Attention\u00a0: ' + w + '.').join(' '));
  } catch (error) {
    say('');
    note('upload', error.message);
  }
}

// ------------------------------------------------------------ coding

// The Y, Cb and Cr planes at one scale, each at its own size (4:2:0's
// chroma a quarter of the area): views of the whole picture, reduced as the
// panes are.
export function showPlanes() {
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
    $('plane-' + k).onload = turnPlanes;
    showPicture($('plane-' + k), '/api/view?' + base + `&kind=${k}&` + region);
  }
}

// R, G, B and Y, Cb, Cr of the pixel under the pointer (the planes' views
// are reduced: the pointer's place in the picture is the lab's scale times
// the view's).
export let pointed = 0;
export function pointAt(event) {
  const img = event.currentTarget, box = img.getBoundingClientRect();
  if (!img.naturalWidth || box.width === 0) return;
  const fx = (event.clientX - box.left) / box.width, fy = (event.clientY - box.top) / box.height;
  showPixel(Math.min(state.picture.width - 1, Math.floor(fx * state.picture.width)),
    Math.min(state.picture.height - 1, Math.floor(fy * state.picture.height)));
}

// The conversion of pixel x, y of the picture (under the pointer, or the
// chosen block's first pixel), from /api/pixel.
export async function showPixel(x, y) {
  const mine = ++pointed;
  try {
    const p = await ask('/api/pixel?' + new URLSearchParams({ picture: state.picture.id, x, y }));
    if (mine !== pointed) return;
    note('pixel', '');
    // Each term with its sign: "− 21 709 × 151", not "+ -21709 × 151".
    const signed = (n) => (n < 0 ? '−' + grouped(-n) : grouped(n));
    const then = (n, v) => (n < 0 ? ` − ${grouped(-n)} × ${v}` : ` + ${grouped(n)} × ${v}`);
    const sum = (f, name) => `${name} = (${signed(f.factors[0])} × ${p.rgb[0]}${then(f.factors[1], p.rgb[1])}` +
      `${then(f.factors[2], p.rgb[2])} + ${grouped(f.offset)}) >> 16 = ${f.value}`;
    $('pixel').textContent = `pixel ${x},${y}\u00a0: R ${p.rgb[0]}, V ${p.rgb[1]}, B ${p.rgb[2]}\n` +
      [sum(p.y, 'Y '), sum(p.cb, 'Cb'), sum(p.cr, 'Cr')].join('\n');
  } catch (error) {
    if (!ignorable(error) && mine === pointed) note('pixel', error.message);
  }
}

// The command that gives what the page shows.
export function showCommand() {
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
  if (state.restart) args.push('--restart', state.restart);
  if (state.decoded) args.push('--decoded', 'décodée.png');
  if (state.decoded && state.damage) args.push('--damage', `${state.damage.offset},${state.damage.byte}`);
  if (state.bits) args.push('--bitmap', 'bits.png');
  if (state.block) {
    args.push('--explain', `${state.block.x},${state.block.y}`);
    if (state.colour !== 'grey' && state.component !== 'Y') args.push('--component', state.component);
    if (state.dctKeep !== 64) args.push('--dct-keep', state.dctKeep);
  }
  args.push(state.picture.name);
  $('command').textContent = args.join(' ');
  // The exercises' sheet, answers included, from the command line.
  const files = ['--bitmap', '--decoded', '--damage'];  // outputs a sheet needs not
  const sheet = args.filter((a, k) => !files.includes(a) && !files.includes(args[k - 1]));
  if (state.block) sheet.splice(sheet.length - 1, 0, '--exercise');
  $('exercise-command').textContent = state.block ? sheet.join(' ') : '(choisissez un bloc)';
  page.written();
}

export function refresh() {
  if (!state.picture) return;
  showCommand();
  const q = query();
  showViews();
  $('third-caption').textContent = state.bits ? 'Carte des bits (blanc\u00a0: la MCU la plus coûteuse)'
    : `Erreur (128 + ${state.gain} × différence)`;
  // The files named by the settings that make them: the tables and
  // quality (or edited steps), the sampling, the coding's options.
  const base = state.picture.name.replace(/\.[^.]*$/, '') +
    (state.steps ? '-pas' : `-${state.standard ? 'norme-' : ''}q${state.quality}`) +
    (state.colour === 'grey' ? '' : '-' + state.colour) + (state.chromaSteps && state.colour !== 'grey' ? '-pas-chroma' : '') +
    (state.optimize ? '-optimise' : '') + (state.progressive ? '-progressif' : '') +
    (state.restart ? '-reprise' + state.restart : '');
  setDownload('get-jpeg', '/api/jpeg?' + q + damageParam(), `${base}${state.damage ? '-abime' : ''}.jpg`);
  setDownload('get-rebuilt', '/api/image?' + q + '&kind=rebuilt', `${base}.png`);
  setDownload('get-error', '/api/image?' + q + '&kind=error', `${base}-erreur.png`);
  showSummary();
  $('decoded-figure').hidden = !state.decoded;
  if (state.decoded) {
    const region = new URLSearchParams({ x: 0, y: 0, w: state.picture.width, h: state.picture.height, scale: fitScale() });
    $('decoded-img').onload = turnPlanes;  // upright, as the panes and the planes
    showPicture($('decoded-img'), '/api/view?' + q + damageParam() + '&kind=decoded&' + region);
    $('decoded-caption').textContent = state.damage ? `Le .jpg abîmé (octet ${grouped(state.damage.offset)}) décodé par libjpeg`
      : 'Le .jpg décodé par libjpeg';
  }
  markCurve();
  if (state.block) inspect();
  else showFile();
}

export function setDownload(id, href, name) {
  setLink($(id), href);
  $(id).download = name;
}

// Above the pictures, the size and the PSNR, from the coding's JSON fields;
// and, once known, the .jpg's own size: its coded data and its headers.
function headline(f, fileBytes) {
  const bpp = f.bits_per_pixel, psnr = f.psnr_db === null ? 'infini' : frenchFixed(f.psnr_db, 2) + '\u00a0dB';
  const file = fileBytes ? `, le .jpg ${grouped(fileBytes)}\u00a0octets avec ses en-têtes` : '';
  return `Taille codée\u00a0: ${grouped(f.bytes)}\u00a0octets de données${file} (${grouped(f.bits)}\u00a0bits), ` +
    `${frenchFixed(f.ratio, 1)}\u00a0: 1, ` +
    `${frenchFixed(bpp, 3)}\u00a0${Math.round(bpp * 1000) >= 2000 ? 'bits' : 'bit'} par pixel\u202f; ` +
    `PSNR${f.colour ? ' (R, V, B)' : ''}\u00a0: ${psnr}, erreur maximale\u00a0: ${f.max_error}`;
}

export async function showSummary() {
  const { seq, signal } = fresh('code');
  try {
    // The text, then the figures: the second is answered from the coding
    // the first leaves in the lab's keeping.
    const text = await ask('/api/code?' + query(state.decoded ? { format: 'text', decoded: 1 } : { format: 'text' }) +
      (state.decoded ? damageParam() : ''), signal, 'text');
    const figures = await ask('/api/code?' + query(), signal);
    if (seq !== latest.code) return;
    const summary = $('summary');
    summary.textContent = text;
    state.figures = figures;
    $('headline').textContent = headline(figures);
    summary.dataset.query = query();
    say('');
    note('code', '');
    if (state.progressive) await loadScans(signal, seq);
    if (!state.progressive) showFileSize(figures, signal, seq);  // a progressive file's headline is its scan's
  } catch (error) {
    if (ignorable(error) || seq !== latest.code) return;
    // Nothing of the coding before stays under this one's settings: its
    // figures and text go (its panes, refused too, show nothing).
    state.figures = null;
    $('summary').textContent = '';
    $('headline').textContent = '';
    delete $('summary').dataset.query;
    say('');
    note('code', error.message);
  }
}

// The .jpg's size beside its data's in the headline: the file /api/jpeg
// writes (its markers, tables and the 00 after each FF of the data), asked
// once the steps rest for 400 ms, so that a slider dragged never waits
// behind a file written for a step already left.
function showFileSize(figures, signal, seq) {
  setTimeout(async () => {
    if (seq !== latest.code) return;
    try {
      const bytes = await ask('/api/jpeg?' + query() + damageParam(), signal, 'bytes');
      if (seq === latest.code) $('headline').textContent = headline(figures, bytes.length);
    } catch (error) {
      if (!ignorable(error) && seq === latest.code) note('code', error.message);
    }
  }, 400);
}

// The progressive file's scans, for the slider: all of them shown at first.
export async function loadScans(signal, seq) {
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

export function showScanCount() {
  const s = state.scans[state.scan - 1];
  if (!s) return;
  const psnr = s.psnr_db === null ? 'infini' : frenchFixed(s.psnr_db, 2) + '\u00a0dB';
  // Which components, which terms, and which of their bits: a first send
  // (Ah 0) of the bits from Al up, or a refinement bringing bit Al.
  const bits = s.ah === 0
    ? (s.al === 0 ? 'en entier' : s.al === 1 ? 'sans leur dernier bit (Al 1)' : `sans leurs ${s.al} derniers bits (Al ${s.al})`)
    : `leur bit ${s.al} (raffinement\u00a0: Ah ${s.ah}, Al ${s.al})`;
  $('scan-count').textContent = `${state.scan} sur ${state.scans.length}\u00a0: ${s.components.join(', ')}, ` +
    `coefficients ${s.ss} à ${s.se} ${bits}, ${grouped(s.bits)}\u00a0${s.bits >= 2 ? 'bits' : 'bit'}, PSNR ${psnr}`;
  // The headline says which picture the panes show.
  if (state.scan < state.scans.length)
    $('headline').textContent = `Après la passe ${state.scan} sur ${state.scans.length}\u00a0: PSNR ${psnr} ` +
      '(les coefficients pas encore reçus valent 0)';
  else if (state.figures) $('headline').textContent = headline(state.figures);
}

export function setQuality(n) {
  const { min, max } = qualities();
  if (!Number.isInteger(n) || n < min || n > max) return;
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

// The quality's controls for the current tables, from the API's limits:
// the slider, the field, the help text and the standard's box.
export function showQualityControls() {
  const q = qualities(), standard = state.limits.quality.standard;
  const slider = $('slider'), field = $('quality');
  slider.min = q.min;
  slider.max = q.slider_max;
  field.min = q.min;
  field.max = q.max;
  $('quality-help').textContent = state.standard
    ? `qualité des appareils photo, ${q.min} à ${q.max} (${q.default} par défaut)`
    : `${q.min}\u00a0: les pas les plus fins\u202f; au-delà de ${q.slider_max} avec le champ (jusqu'à ${grouped(q.max)})`;
  $('standard-range').textContent = `${standard.min} à ${standard.max}`;
  slider.value = Math.min(state.quality, q.slider_max);
  field.value = state.quality;
}

// The tables of the suite or of the standard; each keeps the quality it
// had when left (its default the first time).
const qualityLeft = {};
export function setStandard(on) {
  qualityLeft[state.standard ? 'standard' : 'suite'] = state.quality;
  state.standard = on;
  state.quality = qualityLeft[on ? 'standard' : 'suite'] ?? qualities().default;
  showQualityControls();
  refresh();
  loadCurve();
}
