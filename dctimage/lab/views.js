// The three panes: zoom, pan, orientation, the block grid and the mark,
// and the choice of a block with the pointer or the keys.
import { $, frenchFixed, grouped, note, page, planeBlocks, query, state, subsampling } from './state.js';
import { matrix } from './tables.js';
import { showPicture } from './transport.js';

// A picture's EXIF orientation, as a viewer shows it: the panes turn (and
// mirror) the stored picture, its blocks and their coordinates staying the
// file's. For each orientation: the CSS matrix (a, b, c, d, e, f) that
// takes a stored point (x, y) of the W x H picture on screen to the shown
// (a x + c y + e, b x + d y + f), e and f being 0, W or H; and the stored
// fractions of the point shown at the fractions (fx, fy).
export const orientations = {
  1: { m: [1, 0, 0, 1, 0, 0], stored: (fx, fy) => [fx, fy] },
  2: { m: [-1, 0, 0, 1, 'W', 0], stored: (fx, fy) => [1 - fx, fy] },
  3: { m: [-1, 0, 0, -1, 'W', 'H'], stored: (fx, fy) => [1 - fx, 1 - fy] },
  4: { m: [1, 0, 0, -1, 0, 'H'], stored: (fx, fy) => [fx, 1 - fy] },
  5: { m: [0, 1, 1, 0, 0, 0], stored: (fx, fy) => [fy, fx] },
  6: { m: [0, 1, -1, 0, 'H', 0], stored: (fx, fy) => [fy, 1 - fx] },
  7: { m: [0, -1, -1, 0, 'H', 'W'], stored: (fx, fy) => [1 - fy, 1 - fx] },
  8: { m: [0, -1, 1, 0, 0, 'W'], stored: (fx, fy) => [1 - fy, fx] },
};

export function orientation() {
  return orientations[(state.picture && state.picture.orientation) || 1];
}

// The picture's orientation matrix for a stored picture of W x H on
// screen, its e and f given their values.
export function orientationMatrix(W, H) {
  return orientation().m.map((v) => (v === 'W' ? W : v === 'H' ? H : v));
}

// « ajusté »: the screen pixels per picture pixel that fill a pane with
// the whole picture (as shown), by any scale: min(pane / picture) across
// and down, at most 8 (a small picture grows, pixel by pixel).
export function fitZoom() {
  const pane = document.querySelector('.pane');
  const turned = (state.picture.orientation || 1) >= 5;
  const w = turned ? state.picture.height : state.picture.width, h = turned ? state.picture.width : state.picture.height;
  return Math.min(8, Math.max(1, pane.clientWidth) / w, Math.max(1, pane.clientHeight) / h);
}

// The whole reduction S the views are asked at, at « ajusté »: the largest
// with W / S at least the pixels shown (the view API reduces by whole
// factors, which keeps its pictures exact; the page scales them the rest
// of the way, down by less than 2).
export function fitScale() {
  return Math.max(1, Math.floor(1 / fitZoom()));
}

// Screen pixels per picture pixel.
export function zoomFactor() {
  return state.zoom === 'fit' ? fitZoom() : state.zoom;
}

// The region of the picture that the panes ask for, and its reduction:
// all of it reduced to fit, or at 1:1 and more the part in view and half
// a pane around it (all of it for a turned picture).
export function viewRegion() {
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

// The three views of a region (its x, y, w, h and scale), as the panes and
// the loupe ask for them: the original; the rebuilt picture (of a
// progressive file, the picture once the chosen scans have arrived); the
// error, following the scans too, or the bits map.
function viewsOf(region) {
  const q = query(), scanned = state.progressive && state.scan > 0;
  const third = state.bits ? '&kind=bits&' : scanned ? `&kind=scan-error&scan=${state.scan}&gain=${state.gain}&`
    : `&kind=error&gain=${state.gain}&`;
  return {
    original: '/api/view?' + new URLSearchParams({ picture: state.picture.id, kind: 'original' }) + '&' + region,
    rebuilt: '/api/view?' + q + (scanned ? `&kind=scan&scan=${state.scan}&` : '&kind=rebuilt&') + region,
    third: '/api/view?' + q + third + region,
  };
}

// The panes' pictures: views of the region they show, never more.
export function showViews() {
  if (!state.picture) return;
  const r = (state.view = viewRegion());
  const views = viewsOf(new URLSearchParams({ x: r.x, y: r.y, w: r.w, h: r.h, scale: r.scale }));
  showPicture($('original'), views.original);
  showPicture($('rebuilt'), views.rebuilt);
  showPicture($('third'), views.third);
  page.showPlanes();
  placeViews();
  showLoupe();
}

// Whether the part in view lies in the region the panes hold.
export function viewCovers() {
  if (!state.view || state.zoom === 'fit' || (state.picture.orientation || 1) !== 1) return true;
  const pane = document.querySelector('.pane'), z = state.zoom, r = state.view;
  return pane.scrollLeft / z >= r.x && pane.scrollTop / z >= r.y &&
    (pane.scrollLeft + pane.clientWidth) / z <= Math.min(state.picture.width, r.x + r.w) + 1 &&
    (pane.scrollTop + pane.clientHeight) / z <= Math.min(state.picture.height, r.y + r.h) + 1;
}

// The stages at the picture's size on screen, each view at its place in it.
export function placeViews() {
  const z = zoomFactor(), w = state.picture.width * z, h = state.picture.height * z;
  const o = state.picture.orientation || 1;
  const turned = o >= 5;
  const m = orientationMatrix(w, h);
  const r = state.view || { x: 0, y: 0, w: state.picture.width, h: state.picture.height };
  for (const img of document.querySelectorAll('.stage img')) {
    // Reduced on screen, smoothly; enlarged, pixel by pixel.
    img.style.imageRendering = z < 1 ? 'auto' : '';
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
export function showZoom() {
  if (!state.picture) return;
  if (state.block && state.zoom !== 'fit') {
    placeViews();  // the stages at the new size first, so that the panes can scroll there
    const [sx, sy] = subsampling();
    const z = state.zoom, pane = document.querySelector('.pane');
    // The block's centre as shown: the stored point through the
    // orientation's matrix (placeViews'), at this zoom.
    const x = (state.block.x * 8 + 4) * sx * z, y = (state.block.y * 8 + 4) * sy * z;
    const W = state.picture.width * z, H = state.picture.height * z;
    const [a, b, c, d, e, f] = orientationMatrix(W, H);
    const cx = a * x + c * y + e, cy = b * x + d * y + f;
    for (const p of document.querySelectorAll('.pane')) {
      p.scrollLeft = Math.max(0, cx - pane.clientWidth / 2);
      p.scrollTop = Math.max(0, cy - pane.clientHeight / 2);
    }
  }
  showViews();
}

// The three panes scroll together.
export let panning = false;
export function pan(from) {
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
export function showGrid() {
  const on = state.grid && state.picture;
  const z = zoomFactor();
  const mcu = state.grids[state.colour].Y.factors;  // the MCU's size in blocks
  // Lines left out are said, with where to see them.
  const b = 8 * z, mcus = state.colour !== 'grey' && 8 * Math.min(mcu[0], mcu[1]) * z >= 6;
  note('grid', !on || b >= 6 ? ''
    : `Grille\u00a0: à cette échelle, un bloc ne fait que ${frenchFixed(b, 1)}\u00a0pixel${b >= 2 ? 's' : ''} à l'écran\u00a0; ` +
      (mcus ? 'seules les MCU sont tracées. ' : 'rien n\u2019est tracé. ') +
      'La loupe, sous les images, montre le bloc choisi et ses voisins avec leurs blocs\u00a0; le zoom (+) les trace sur les images.');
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

// The loupe: the chosen block and two blocks around it each way (as far
// as the picture goes), cut from the three views (the view API's crop, at
// the picture's own pixels), each pixel drawn as a square of the largest
// whole scale that keeps a view within 264 screen pixels a side (17,6 rem:
// more with « Texte plus grand »), the block framed. The loupe says its
// scale and what it shows.
export function showLoupe() {
  const box = $('loupe');
  box.hidden = !state.block || !state.picture;
  if (box.hidden) return;
  const [sx, sy] = subsampling();
  const W = state.picture.width, H = state.picture.height;
  const bw = 8 * sx, bh = 8 * sy;
  const x0 = state.block.x * bw, y0 = state.block.y * bh;
  const x = Math.max(0, x0 - 2 * bw), y = Math.max(0, y0 - 2 * bh);
  const w = Math.min(W, x0 + 3 * bw) - x, h = Math.min(H, y0 + 3 * bh) - y;
  const side = 17.6 * parseFloat(getComputedStyle(document.documentElement).fontSize);
  const scale = Math.max(1, Math.min(Math.floor(side / w), Math.floor(side / h), 16));
  // The pixels as they are, each drawn as a square of the scale.
  const views = viewsOf(new URLSearchParams({ x, y, w, h }));
  showPicture($('loupe-original'), views.original);
  showPicture($('loupe-rebuilt'), views.rebuilt);
  showPicture($('loupe-third'), views.third);
  $('loupe-third-caption').textContent = state.bits ? 'Carte des bits' : `Erreur (128 + ${state.gain} × différence)`;
  for (const frame of document.querySelectorAll('.loupe-frame')) {
    frame.style.left = (x0 - x) * scale + 'px';
    frame.style.top = (y0 - y) * scale + 'px';
    frame.style.width = Math.min(bw, W - x0) * scale + 'px';
    frame.style.height = Math.min(bh, H - y0) * scale + 'px';
  }
  for (const img of document.querySelectorAll('.loupe-box img')) {
    img.style.width = w * scale + 'px';
    img.style.height = h * scale + 'px';
  }
  // Upright as the panes: each box turned by the orientation's matrix,
  // taking the room of its view as shown.
  const o = state.picture.orientation || 1, SW = w * scale, SH = h * scale;
  const m = orientationMatrix(SW, SH);
  for (const box of document.querySelectorAll('.loupe-box')) {
    box.style.transformOrigin = '0 0';
    box.style.transform = o === 1 ? '' : `matrix(${m.join(',')})`;
    box.style.width = (o >= 5 ? SH : SW) + 'px';
    box.style.height = (o >= 5 ? SW : SH) + 'px';
  }
  for (const grid of document.querySelectorAll('.loupe-grid')) grid.style.backgroundSize = `${bw * scale}px ${bh * scale}px`;
  const name = state.colour === 'grey' ? '' : ` de ${state.component}`;
  $('loupe-title').textContent = `La loupe\u00a0: le bloc ${state.block.x},${state.block.y}${name} (encadré) et ses ` +
    `voisins, pixels ${grouped(x)} à ${grouped(x + w - 1)} sur ${grouped(y)} à ${grouped(y + h - 1)}${o === 1 ? '' : ' de l\u2019image telle que le fichier la stocke'}, ` +
    `×${scale}`;
}

export function showMark() {
  showLoupe();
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
  // size: the block's part of the picture, in shares of the plane as
  // stored (its stage turns it with the picture).
  for (const mark of document.querySelectorAll('.plane-mark')) {
    mark.style.display = state.block && state.colour !== 'grey' ? 'block' : 'none';
    if (!state.block) continue;
    const [sx, sy] = subsampling();
    const w = state.picture.width, h = state.picture.height;
    const x = state.block.x * 8 * sx, y = state.block.y * 8 * sy;
    const img = mark.parentElement.querySelector('img');
    const pw = img.offsetWidth || w, ph = img.offsetHeight || h;
    mark.style.left = (pw * x) / w + 'px';
    mark.style.top = (ph * y) / h + 'px';
    mark.style.width = (pw * Math.min(8 * sx, w - x)) / w + 'px';
    mark.style.height = (ph * Math.min(8 * sy, h - y)) / h + 'px';
  }
}

// The planes and the decoded figure, which show the stored picture, turned
// as the panes are, each stage taking the room of its picture as shown (an
// upright picture's stay as they are).
export function turnPlanes() {
  const o = (state.picture && state.picture.orientation) || 1;
  for (const img of document.querySelectorAll('.plane-stage img')) {
    const stage = img.parentElement, pw = img.offsetWidth, ph = img.offsetHeight;
    if (o === 1 || !pw) {
      stage.style.transform = '';
      stage.style.width = stage.style.height = '';
      continue;
    }
    const m = orientationMatrix(pw, ph);
    stage.style.transformOrigin = '0 0';
    stage.style.transform = `matrix(${m.join(',')})`;
    stage.style.width = (o >= 5 ? ph : pw) + 'px';
    stage.style.height = (o >= 5 ? pw : ph) + 'px';
  }
  showMark();
}

export function pickBlock(event) {
  // The picture as shown: the stage's box when it is upright; when turned,
  // the picture's own (the whole picture, turned by the stage's transform:
  // the stage's transformed box is not the picture's).
  const turned = (state.picture.orientation || 1) !== 1;
  const rect = (turned ? event.currentTarget : event.currentTarget.parentElement).getBoundingClientRect();
  const [fx, fy] = orientation().stored((event.clientX - rect.left) / rect.width, (event.clientY - rect.top) / rect.height);
  const x = Math.min(state.picture.width - 1, Math.floor(fx * state.picture.width));
  const y = Math.min(state.picture.height - 1, Math.floor(fy * state.picture.height));
  const [sx, sy] = subsampling();
  selectBlock(Math.floor(Math.floor(x / sx) / 8), Math.floor(Math.floor(y / sy) / 8));
}

export function selectBlock(x, y) {
  const [bx, by] = planeBlocks();
  state.block = { x: Math.max(0, Math.min(bx - 1, x)), y: Math.max(0, Math.min(by - 1, y)) };
  showMark();
  page.inspect();
}

export function moveBlock(event) {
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
  const screen = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
  if (!screen || !state.picture) return;
  event.preventDefault();
  // The arrow on the screen's axes, as a step on the stored picture's: the
  // orientation's matrix turns stored steps into shown ones, and being a
  // turn or a mirror, its transpose turns them back.
  const [a, b, c, d] = orientation().m;
  const steps = [a * screen[0] + b * screen[1], c * screen[0] + d * screen[1]];
  const from = state.block || { x: 0, y: 0 };
  selectBlock(from.x + (state.block ? steps[0] : 0), from.y + (state.block ? steps[1] : 0));
}
