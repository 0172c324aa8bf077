// The chosen block's stages: its matrices, the steps table edited in
// place, its walk from pixels to code words, the zig-zag and the basis.
import { loadCurve, svgNS } from './curve.js';
import { showFile } from './hex.js';
import { showStored } from './inspection.js';
import { roving } from './keys.js';
import { clearExercises, setExerciseBlock } from './exercises.js';
import { $, blockParams, frenchFixed, grouped, minus, note, page, query, say, state, subsampling } from './state.js';
import { matrix } from './tables.js';
import { ask, fresh, ignorable, latest, setLink } from './transport.js';
import { showMark } from './views.js';


// The steps table's cells, edited in place: Enter or leaving the cell
// applies the table to the whole picture, as --steps (or, for a chroma
// block, --chroma-steps) would.
export function editable(table, values) {
  const chroma = state.colour !== 'grey' && state.component !== 'Y';
  const cells = [...table.querySelectorAll('td')];
  cells.forEach((cell, k) => {
    cell.contentEditable = 'true';
    cell.inputMode = 'numeric';
    // Reached by the keys, a cell's step is selected: typing replaces it.
    cell.addEventListener('focus', () => getSelection().selectAllChildren(cell));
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
        say('Un pas va de 1 à 32\u202f767.');
        cell.textContent = values[k];
        return;
      }
      const edited = values.slice();
      edited[k] = n;
      if (chroma) state.chromaSteps = edited;
      else state.steps = edited;
      showEdited();
      page.refresh();
      loadCurve();
    });
  });
  roving(cells, 8);  // one Tab stop for the 64 steps, the arrows inside
}

// The edited tables: the way back to -q's, and each as the file --steps reads.
export function showEdited() {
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

// Pixels as grey squares with their values (each shown clamped to 0..255,
// its value as given).
function greySquares(caption, values) {
  const table = matrix(caption, values);
  table.classList.add('squares');
  table.querySelectorAll('td').forEach((cell, k) => {
    const v = Math.max(0, Math.min(255, values[k]));
    cell.style.background = `rgb(${v}, ${v}, ${v})`;
    cell.style.color = v < 128 ? '#fff' : '#000';
  });
  return table;
}

export function clearInspector() {
  $('block-title').textContent = 'Le bloc\u00a0: cliquez sur une image';
  for (const id of ['m-pixels', 'm-dct', 'm-quant', 'm-back', 'kept', 'walk', 'zigzag-grid', 'stored']) $(id).replaceChildren();
  $('zigzag').textContent = '';
  for (const hit of document.querySelectorAll('.basis .hit')) hit.remove();
  $('get-table').removeAttribute('href');
  clearExercises();
  showMark();
}


export async function inspect() {
  page.showCommand();
  const { seq, signal } = fresh('block');
  const extra = blockParams();
  const table = new URLSearchParams(query(extra));
  table.delete('restart');  // the block's pixels, before any coding
  setLink($('get-table'), '/api/block?' + table);
  extra.dct_keep = state.dctKeep;
  extra.exercise = 1;
  try {
    const walk = await ask('/api/explain?' + query(extra), signal);
    if (seq !== latest.block) return;
    note('block', '');
    setExerciseBlock(walk, state.askedExercise || {});
    state.askedExercise = null;  // a link's exercise, for its block only
    const name = state.colour === 'grey' ? '' : ` de ${state.component}`;
    // Its bits an answer of the exercises: hidden while they are on.
    const bits = document.createElement('span');
    bits.className = 'answer';
    bits.textContent = ` : ${walk.bits}\u00a0bits`;
    $('block-title').replaceChildren(`Le bloc ${walk.block[0]},${walk.block[1]}${name}`, bits,
      ` (colonnes ${grouped(walk.block[0] * 8)} à ${grouped(walk.block[0] * 8 + 7)}, ` +
      `lignes ${grouped(walk.block[1] * 8)} à ${grouped(walk.block[1] * 8 + 7)})`);
    // 2. The block's 64\u00a0pixels as grey squares with their values.
    $('m-pixels').replaceChildren(greySquares('Les 64\u00a0pixels du bloc', walk.pixels));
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
    // The block from its first N terms of the DCT, before quantisation:
    // how few carry it (64 give it back, to within the rounding).
    const keptError = matrix('Son erreur', walk.dct_kept_error);
    keptError.classList.add('squares');  // cells of the squares' size, rows level with theirs
    $('kept').replaceChildren(greySquares(`À partir des ${walk.dct_keep} premiers coefficients de la DCT`, walk.dct_kept),
      keptError);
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
      page.showPixel(Math.min(state.picture.width - 1, walk.block[0] * 8 * sx),
        Math.min(state.picture.height - 1, walk.block[1] * 8 * sy));
    }
    showBasis(walk.coefficients, walk.dct);
    showFile();
    showStored();
  } catch (error) {
    if (!ignorable(error) && seq === latest.block) note('block', error.message);
  }
}

export function showWalk(walk) {
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const h of ['position', 'symbole', 'valeur', 'mot de code', 'bits suppl.', 'bits']) {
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
  // The DC in words: what is taken off it, and the block it is compared
  // with; its numbers with the minus sign of its subtractions.
  const before = walk.previous_block
    ? `le bloc codé juste avant dans la passe, ${walk.previous_block[0]},${walk.previous_block[1]}` +
      `${walk.component ? ' de ' + walk.component : ''}, a pour DC codé ${minus(walk.previous_coded_dc)}\u00a0: ` +
      `différence ${minus(walk.coded_dc)} − (${minus(walk.previous_coded_dc)}) = ${minus(walk.dc_diff)}`
    : walk.after_restart
      ? `un marqueur de reprise (RST) le précède\u00a0: la prédiction repart de 0, différence ${minus(walk.dc_diff)}`
      : `c'est le premier bloc de la passe\u00a0: comparé à 0, différence ${minus(walk.dc_diff)}`;
  total.textContent = `${walk.bits}\u00a0bits, au lieu des 512 du bloc brut. DC codé : ${minus(walk.coefficients[0])} − ` +
    `${walk.dc_shift} = ${minus(walk.coded_dc)} (le DC diminué de ${walk.dc_shift} : le décalage de niveau de 128 ` +
    `que fait un décodeur, 8 × 128 = 1 024 dans le DC, divisé par le pas ${walk.steps[0]} et arrondi) ; ${before}.`;
  $('walk').replaceChildren(table);
}

// The quantised coefficients on an 8 x 8 grid with the zig-zag path drawn
// through them, in the order the API gives (zigzag_order: the natural
// index of each position).
export function zigzagGrid(walk) {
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
export function linkSymbols(walk) {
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
    for (const [event, on] of [['mouseenter', true], ['mouseleave', false], ['focus', true], ['blur', false]])
      row.addEventListener(event, () => mark(n, on));
  });
  roving(rows, 1);  // one Tab stop for the symbols, the arrows up and down
  for (const grid of grids)
    grid.forEach((cell, k) => {
      const pos = walk.zigzag_order.indexOf(k);
      const n = spans.findIndex(([a, b]) => pos >= a && pos <= b);
      if (n < 0) return;
      for (const [event, on] of [['mouseenter', true], ['mouseleave', false], ['focus', true], ['blur', false]])
        cell.addEventListener(event, () => mark(n, on));
    });
  // The zig-zag grid's coefficients by keyboard too: one Tab stop, the
  // arrows from cell to cell, each marking its symbol as the pointer does.
  roving(grids[0], 8);
}

// The 64 basis patterns (542\u00a0pixels: tiles of 64, gaps of 4, a border of
// 1), the block's non-zero coefficients marked on theirs.
export function showBasis(coefficients, dct) {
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
    hit.textContent = frenchFixed(dct[k], 0);  // the term of the DCT stage, before quantisation, rounded to fit the tile
    box.append(hit);
  });
}
