// A JPEG picture's own file: its inspection, its stored block and its hex.
import { hexView } from './hex.js';
import { $, blockParams, frenchFixed, grouped, page, state } from './state.js';
import { matrix, textTable } from './tables.js';
import { ask } from './transport.js';
import { orientationMatrix } from './views.js';

// Where a stored block lies, in the picture the file stores and upright as
// a viewer shows it: its pixels' columns and lines in both, its rectangle's
// corners taken through the orientation's matrix.
function storedAndUpright(block, sample) {
  const p = state.picture, o = p.orientation || 1;
  const [sx, sy] = sample;
  const x0 = block.x * 8 * sx, y0 = block.y * 8 * sy;
  const x1 = Math.min(p.width, x0 + 8 * sx), y1 = Math.min(p.height, y0 + 8 * sy);
  const [a, b, c, d, e, f] = orientationMatrix(p.width, p.height);
  const corners = [[x0, y0], [x1, y1]].map(([x, y]) => [a * x + c * y + e, b * x + d * y + f]);
  const span = (i) => [Math.min(corners[0][i], corners[1][i]), Math.max(corners[0][i], corners[1][i]) - 1];
  const [ux0, ux1] = span(0), [uy0, uy1] = span(1);
  return `Ce fichier stocke l\u2019image tournée (orientation EXIF ${o})\u00a0: le bloc ${block.x},${block.y} du fichier ` +
    `couvre les colonnes ${grouped(x0)} à ${grouped(x1 - 1)} et les lignes ${grouped(y0)} à ${grouped(y1 - 1)} de l\u2019image stockée, soit, à l\u2019endroit, ` +
    `les colonnes ${grouped(ux0)} à ${grouped(ux1)} et les lignes ${grouped(uy0)} à ${grouped(uy1)}.`;
}


export async function showInspection() {
  const box = $('inspection');
  box.hidden = !state.picture.jpeg;
  if (!state.picture.jpeg) return;
  try {
    const j = await ask('/api/inspect?' + new URLSearchParams({ picture: state.picture.id }));
    const grid = (caption, head, rows) => textTable('facts', caption, head, rows);
    const yes = (b) => (b === null || b === undefined ? '' : b ? 'oui' : 'non');
    $('inspection-body').replaceChildren(
      grid('Le fichier', ['', ''], [
        ['nom', j.file], ['octets', grouped(j.bytes)], ['taille', `${grouped(j.width)} × ${grouped(j.height)}`],
        ['procédé', j.process_text], ['codage', j.coding_text],
        ['échantillonnage', j.sampling === 'grey' ? 'gris (une composante)' : j.sampling],
        ['bits par pixel', frenchFixed(j.bits_per_pixel, 3)],
        ['intervalle de reprise', j.restart_interval ? `${grouped(j.restart_interval)}\u00a0MCU` : 'aucun'],
        ['bits recomptés par dctimage', yes(j.bits_match) + (j.bits_difference ? '\u00a0: ' + j.bits_difference.text : '')],
        ['état', j.sound === true ? 'sain'
          : j.sound === false ? 'endommagé\u00a0: ' + j.fault.message +
            (j.fault.offset === null ? '' : ` (vers l'octet ${grouped(j.fault.offset)})`)
          : 'ni sain ni endommagé\u00a0: ' + (j.bits_unchecked || '')]]),
      grid('Les composantes', ['id', 'h', 'v', 'table'], j.components.map((c) => [c.id, c.h, c.v, c.table])),
      grid('Les tables de quantification', ['id', 'qualité de la norme', 'exacte', 'qualité de dctimage'],
        j.tables.map((t) => [t.id, t.quality, yes(t.exact), t.suite_quality])),
      grid('Les tables de Huffman', ['classe', 'id', 'type de la norme'], j.huffman.map((h) => [h.class, h.id, yes(h.typical)])),
      grid('Les passes', ['composantes', 'Ss', 'Se', 'Ah', 'Al', 'octets', 'avec bourrage'],
        j.scans.map((p) => [p.components.join(' '), p.ss, p.se, p.ah, p.al, grouped(p.bytes), grouped(p.stuffed_bytes)])),
      grid('Les segments', ['marqueur', 'position', 'longueur'], j.markers.map((m) => [m.marker, grouped(m.offset), grouped(m.length)])),
    );
    for (const t of j.tables) $('inspection-body').append(matrix(`Table ${t.id} du fichier`, t.steps));
  } catch (error) {
    $('inspection-body').textContent = error.message;
  }
}

// A JPEG picture's own file in hex, with its stored block's bits framed
// (one span, or one a scan of a progressive file), when it is open.
export async function showOwnFile(stored) {
  if (!$('own-file').open || !state.picture.jpeg) return;
  try {
    const [bytes, j] = await Promise.all([
      ask('/api/file?' + new URLSearchParams({ picture: state.picture.id }), undefined, 'bytes'),
      ask('/api/inspect?' + new URLSearchParams({ picture: state.picture.id })),
    ]);
    const spans = !stored ? [] : stored.file_bits ? [stored.file_bits] : (stored.scans || []).map((p) => p.file_bits);
    const where = spans.filter(([a, b]) => b > a).map(([a, b]) => `du bit ${grouped(a)} au bit ${grouped(b - 1)}`).join(', ');
    $('own-span').textContent = stored && spans.length
      ? `Le bloc ${stored.block[0]},${stored.block[1]} tel que ce fichier le stocke\u00a0: ${stored.bits}\u00a0bits, ${where} ` +
        '(octets encadrés).'
      : 'Cliquez sur un bloc d\'une image pour voir ses octets dans ce fichier.';
    $('own-hex').replaceChildren(...hexView(bytes, j.markers, spans, j.scans.flatMap((s) => s.stuffed_at)));
  } catch (error) {
    $('own-hex').textContent = error.message;
  }
}

// A JPEG picture's own block, as its file stores it (--inspect --explain):
// its table, its coefficients and the file's code words.
export async function showStored() {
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
      parts.push(textTable('symbols', null, ['symbole', 'valeur', 'mot de code', 'bits suppl.', 'bits'],
        w.symbols.map((sym) => [name(sym), sym.value, sym.code, sym.extra, sym.bits])));
      note.textContent = `${w.bits}\u00a0bits dans le fichier, avec les tables du fichier.`;
    } else if (w.scans) {
      note.textContent = `Fichier progressif\u00a0: ${w.bits}\u00a0bits pour ce bloc sur ${w.scans.length}\u00a0passes.`;
    } else {
      note.textContent = `Le codage du bloc n'est pas montré\u00a0: ${w.not_walked}.`;
    }
    // Another sampling than the file's: the file's block and the coded one
    // are not the same pixels; each said (its plane's samples, as /api/grids
    // gives them, times its block).
    const own = state.picture.sampling, c = state.component;
    if (own && state.colour !== 'grey' && c !== 'Y' && own !== state.colour && state.grids[own]) {
      const span = (sample) => {
        const [sx, sy] = sample, x = state.block.x * 8 * sx, y = state.block.y * 8 * sy;
        return `les colonnes ${grouped(x)} à ${grouped(x + 8 * sx - 1)} et les lignes ${grouped(y)} à ${grouped(y + 8 * sy - 1)}`;
      };
      const apart = document.createElement('p');
      apart.className = 'warning';
      apart.textContent = `Ce fichier stocke ${c} en ${own.replace(/(\d)(\d)(\d)/, '$1:$2:$3')}, la page le code en ` +
        `${state.colour.replace(/(\d)(\d)(\d)/, '$1:$2:$3')}\u00a0: le bloc ${state.block.x},${state.block.y} du fichier couvre ` +
        `${span(state.grids[own][c].sample)} de l\u2019image\u00a0; celui du codage, ${span(state.grids[state.colour][c].sample)}.`;
      parts.unshift(apart);
    }
    if ((state.picture.orientation || 1) !== 1) {
      const turned = document.createElement('p');
      turned.className = 'explain';
      const comp = state.colour === 'grey' ? 'Y' : c;
      const sample = own && state.grids[own] && state.grids[own][comp] ? state.grids[own][comp].sample : [1, 1];
      turned.textContent = storedAndUpright(state.block, sample);
      parts.unshift(turned);
    }
    $('stored').replaceChildren(...parts, note);
    showOwnFile(w);
  } catch (error) {
    $('stored').textContent = error.message;
  }
}
