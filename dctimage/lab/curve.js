// The rate-distortion curve: its points as they arrive, drawn in SVG.
import { $, frenchFixed, page, query, state } from './state.js';
import { ask, fresh, ignorable, latest, viaWorker } from './transport.js';

export let curvePoints = [];

// What the curve is not: an edited table, or a progressive file's own sizes.
export function showCurveNote() {
  $('curve-note').textContent = state.steps || state.chromaSteps
    ? 'Cette courbe fait varier -q\u00a0: la table modifiée n\'y est pas («\u202fRevenir à la table de -q\u202f»).'
    : state.progressive ? 'La courbe est celle du codage séquentiel\u00a0: le fichier progressif a les mêmes coefficients ' +
      '(le même PSNR)\u202f; sa taille diffère de quelques pour cent.'
    : state.restart ? 'La courbe est celle du fichier sans marqueurs de reprise\u00a0: ils ne changent pas les ' +
      'coefficients (le même PSNR), seulement la taille.' : '';
}

export async function loadCurve() {
  const { seq, signal } = fresh('curve');
  const [from, to] = state.limits.curve[state.standard ? 'standard' : 'suite'];
  const box = $('curve');
  // An edited table is not on the curve, which varies -q: the curve of -q
  // stays, and says so.
  showCurveNote();
  if ((state.steps || state.chromaSteps) && curvePoints.length) return;
  box.textContent = 'Calcul de la courbe…';
  try {
    // Coarse first: every tenth quality, one at a time, drawn as each
    // arrives, so that the whole range shows soon; then the rest nine at a
    // time (one at a time in the tab's worker, so that a step asked
    // meanwhile waits for one quality at most). A new mode's curve aborts
    // this one (and the lab stops its work).
    const known = new Map();
    const show = () => {
      curvePoints = [...known.values()].filter((p) => p.psnr_db !== null).sort((p, q) => p.quality - q.quality);
      drawCurve();
    };
    const get = async (a, b) => {
      // A progressive file has the same coefficients: the curve is the
      // sequential coding's (same PSNR; the file's size differs by its
      // scans' tables and end-of-band runs), and says so.
      const p = new URLSearchParams(query({ from: a, to: b }));
      p.delete('progressive');
      p.delete('restart');  // the markers do not change the coefficients either
      for (const point of await ask('/api/sweep?' + p, signal)) known.set(point.quality, point);
      return seq === latest.curve;
    };
    for (let a = from; a <= to; a += 10) {
      if (!(await get(a, a))) return;
      if (known.size > 1 || a + 10 > to) show();
    }
    const part = viaWorker ? 1 : 9;
    for (let a = from + 1; a <= to; a += 10) {
      for (let b = a; b <= Math.min(to, a + 8); b += part) {
        if (!(await get(b, Math.min(to, a + 8, b + part - 1)))) return;
        if (b + part > Math.min(to, a + 8)) show();
      }
    }
  } catch (error) {
    if (!ignorable(error) && seq === latest.curve) box.textContent = error.message;
  }
}

// A round step for an axis of this range: 1, 2 or 5 times a power of ten,
// about four to ten ticks; and the decimals its labels need.
function roundStep(range) {
  const raw = range / 5, power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw) || 10 * power;
  return { step, decimals: Math.max(0, -Math.floor(Math.log10(step) + 1e-9)) };
}

// The ticks of a linear axis from lo to hi: every multiple of the round step.
function roundTicks(lo, hi) {
  const { step, decimals } = roundStep(hi - lo);
  const ticks = [];
  for (let k = Math.ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k) ticks.push([k * step, decimals]);
  return ticks;
}

export const svgNS = 'http://www.w3.org/2000/svg';
export function svg(name, attributes, parent) {
  const e = document.createElementNS(svgNS, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (parent) parent.append(e);
  return e;
}

export function drawCurve() {
  const box = $('curve');
  box.replaceChildren();
  if (curvePoints.length === 0) {
    box.textContent = 'Pas de point\u00a0: chaque qualité rend l\'image exacte.';
    return;
  }
  const W = 560, H = 300, left = 52, right = 12, top = 12, bottom = 40;
  const xs = curvePoints.map((p) => p.bits_per_pixel), ys = curvePoints.map((p) => p.psnr_db);
  // The rate's axis, linear from 0 or logarithmic, which spreads out the
  // many points of the coarse qualities. The log axis is --plot-log's rule
  // (the SVG's): from the decade below the lowest rate to the one above the
  // highest, ticks at 1, 2 and 5 of each decade.
  const log = state.curveLog;
  const x0 = log ? 10 ** Math.floor(Math.log10(Math.min(...xs))) : 0;
  let x1 = log ? 10 ** Math.ceil(Math.log10(Math.max(...xs))) : Math.max(...xs) * 1.05 || 1;
  if (log && x1 <= x0) x1 = x0 * 10;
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
    return t;
  };
  label((left + W - right) / 2, H - 6, log ? 'bits par pixel (échelle logarithmique)' : 'bits par pixel');
  label(left + 6, top + 10, 'PSNR (dB)', 'start');
  const xticks = [];
  if (log) {
    for (let decade = x0; decade < x1 * 1.001; decade *= 10)
      for (const m of [1, 2, 5])
        if (m * decade <= x1 * 1.001) xticks.push([m * decade, Math.max(0, -Math.floor(Math.log10(decade) + 1e-9))]);
  } else {
    xticks.push(...roundTicks(x0, x1));
  }
  for (const [xv, decimals] of xticks) {
    svg('line', { x1: px(xv), y1: H - bottom, x2: px(xv), y2: H - bottom + 4, stroke: '#555' }, root);
    Object.assign(label(px(xv), H - bottom + 16, frenchFixed(xv, decimals)).dataset, { tick: xv, axis: 'x' });
  }
  for (const [yv, decimals] of roundTicks(y0, y1)) {
    svg('line', { x1: left - 4, y1: py(yv), x2: left, y2: py(yv), stroke: '#555' }, root);
    Object.assign(label(left - 6, py(yv) + 4, frenchFixed(yv, decimals), 'end').dataset, { tick: yv, axis: 'y' });
  }
  svg('polyline', {
    points: curvePoints.map((p) => `${px(p.bits_per_pixel)},${py(p.psnr_db)}`).join(' '),
    fill: 'none', stroke: '#1f5fa8', 'stroke-width': 1.5,
  }, root);
  // The names placed so far: a name that would cover the one before it
  // (the curve's high qualities crowd into its corner) is left out, but
  // the last point's, which replaces the one before instead.
  let named = null;
  for (const p of curvePoints) {
    // One Tab stop for the curve, at the current quality; the arrows move
    // along it (the keyboard's way to the inspector stays short).
    const dot = svg('circle', {
      cx: px(p.bits_per_pixel), cy: py(p.psnr_db), r: 4, fill: '#1f5fa8',
      tabindex: p.quality === state.quality ? 0 : -1, 'data-quality': p.quality,
    }, root);
    // Every tenth quality, the first and the last named beside their points.
    const last = p === curvePoints[curvePoints.length - 1];
    if (p.quality % 10 === 0 || p === curvePoints[0] || last) {
      const x = px(p.bits_per_pixel) + 5, y = py(p.psnr_db) - 6;
      const covers = named && Math.abs(named.x - x) < 40 && Math.abs(named.y - y) < 12;
      if (covers && last) named.text.remove();
      if (!covers || last) {
        const name = svg('text', { x, y, 'font-size': 11, fill: '#555' }, root);
        name.textContent = 'q ' + p.quality;
        named = { x, y, text: name };
      }
    }
    dot.setAttribute('aria-label', `qualité ${p.quality}`);
    const title = svg('title', {}, dot);
    title.textContent = `qualité ${p.quality}\u00a0: ${frenchFixed(p.bits_per_pixel, 3)}\u00a0` +
      `${Math.round(p.bits_per_pixel * 1000) >= 2000 ? 'bits' : 'bit'} par pixel, ` +
      `${frenchFixed(p.psnr_db, 2)}\u00a0dB`;
    const pick = () => page.setQuality(p.quality);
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
  // A click anywhere on the plot chooses the point nearest to it on the
  // screen (no dot hides another's), along both axes.
  // (The plot is scaled alike along both axes: distances in its own units
  // rank the points as on the screen.)
  root.addEventListener('click', (e) => {
    const ctm = root.getScreenCTM();
    if (!ctm) return;
    const at = new DOMPoint(e.clientX, e.clientY).matrixTransform(ctm.inverse());
    let best = null, bestD = Infinity;
    for (const p of curvePoints) {
      const dx = px(p.bits_per_pixel) - at.x, dy = py(p.psnr_db) - at.y;
      const d = dx * dx + dy * dy;
      if (d < bestD) bestD = d, best = p;
    }
    if (best) page.setQuality(best.quality);
  });
  markCurve();
}

export function markCurve() {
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
