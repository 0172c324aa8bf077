// The .jpg's bytes in hex, its segments named and the block's bits framed.
import { $, blockParams, damageParam, grouped, note, query, state } from './state.js';
import { ask, fresh, ignorable, latest } from './transport.js';

// The .jpg of the page's request in hex, 16 bytes a line: every segment
// coloured and named (from the API's markers: a segment runs from its
// offset over its 2 marker bytes and its length), the coded data after
// SOS with its stuffed zero bytes shown as such, and the chosen block's
// bytes (the API's file_bits) framed. The headers are shown whole; of the
// coded data, the lines around the block and the last line.
export async function showFile() {
  if (!$('file').open || !state.picture) return;
  if (!state.block) {
    drawHex(null, null);
    return;
  }
  const { seq, signal } = fresh('file');
  const extra = blockParams({ jpeg: 1 });
  try {
    const [bytes, walk] = await Promise.all([
      ask('/api/jpeg?' + query() + damageParam(), signal, 'bytes'),
      ask('/api/explain?' + query(extra), signal),
    ]);
    if (seq !== latest.file) return;
    note('file', '');
    drawHex(bytes, walk);
  } catch (error) {
    if (!ignorable(error) && seq === latest.file) note('file', error.message);
  }
}

export function drawHex(bytes, walk) {
  if (!walk) {
    $('file-span').textContent = 'Cliquez sur un bloc d\'une image pour voir ses octets dans le fichier.';
    $('hex').replaceChildren();
    return;
  }
  if (walk.file_scans) {  // a progressive file: the block's bits scan by scan
    const parts = walk.file_scans.map((p) => `la passe ${p.scan} (${grouped(p.bits)}\u00a0${p.bits >= 2 ? 'bits' : 'bit'}, ` +
      `du bit ${grouped(p.file_bits[0])} au bit ${grouped(p.file_bits[1] - 1)})`);
    const listed = parts.length > 1 ? parts.slice(0, -1).join(', ') + ' et ' + parts[parts.length - 1] : parts[0];
    $('file-span').textContent = `Le fichier est en ${walk.file_scan_count}\u00a0passes\u00a0: le bloc ${walk.block[0]},` +
      `${walk.block[1]} y envoie ses bits dans ${listed}, les octets encadrés ci-dessous\u202f; le fichier a ${grouped(bytes.length)}\u00a0octets. ` +
      'Le parcours du bloc ci-dessus est celui du codage séquentiel, qui a les mêmes coefficients.';
    $('hex').replaceChildren(...hexView(bytes, walk.file_markers, walk.file_scans.map((p) => p.file_bits), walk.file_stuffed,
      walk.file_restarts));
    return;
  }
  const [from, to] = walk.file_bits;
  // The damage proposed: the block's first byte, until another is typed.
  if (!state.damage && !$('damage-offset').dataset.typed) $('damage-offset').value = Math.floor(from / 8);
  $('file-span').textContent = `Le bloc ${walk.block[0]},${walk.block[1]}\u00a0: ${walk.bits}\u00a0bits, du bit ` +
    `${grouped(from)} au bit ${grouped(to - 1)} du fichier, soit les octets ${grouped(Math.floor(from / 8))} à ` +
    `${grouped(Math.floor((to - 1) / 8))} (en hexadécimal ${Math.floor(from / 8).toString(16)} à ` +
    `${Math.floor((to - 1) / 8).toString(16)}, encadrés)\u202f; le fichier a ${grouped(bytes.length)}\u00a0octets.`;
  $('hex').replaceChildren(...hexView(bytes, walk.file_markers, [walk.file_bits], walk.file_stuffed, walk.file_restarts,
    walk.symbols));
}

// A file's bytes in hex, 16 a line, from its segments (the API's markers:
// a segment runs from its offset over its 2 marker bytes and its length;
// the coded data of a scan from the end of its SOS to the next marker),
// the bytes of the bit spans given ([first bit, one past the last]) framed,
// the stuffed bytes (their offsets, as the API lists them) shown as such,
// and the restart markers in the data (their FF's offsets) named.
// The headers are shown whole, of the coded data the lines around the
// spans and the last line. With the block's symbols (one span), its bits
// are grouped by symbol, its code word then its extra bits, each group
// linked to its row of the symbols' table.
export function hexView(bytes, markers, spans, stuffed, restarts = [], symbols = null) {
  const owner = new Array(bytes.length).fill(null);
  const coded = new Uint8Array(bytes.length);
  // The stuffed bytes, as the API lists them (a 00 after an FF in the coded
  // data, which a decoder skips).
  const stuffedSet = new Set(stuffed);
  const stuffedAt = (i) => stuffedSet.has(i);
  const restartSet = new Set(restarts.flatMap((at) => [at, at + 1]));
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
      const restart = restartSet.has(i);
      const data = coded[i] === 1 && !restart;
      const stuffed = stuffedAt(i);
      b.className = 'seg-' + (restart ? 'RST' : data ? 'data' : (owner[i] || 'none').replace(/[0-9]+$/, ''));
      if (stuffed) b.classList.add('stuffed');
      if (inBlock[i]) b.classList.add('in-block');
      b.title = `octet ${grouped(i)}\u00a0: ${restart ? 'marqueur de reprise RST' : data ? 'données codées' : owner[i] || ''}` +
        `${stuffed ? ' (octet 00 de bourrage)' : ''}`;
      hex.append(b, ' ');
      text.append(bytes[i] >= 32 && bytes[i] < 127 ? String.fromCharCode(bytes[i]) : '.');
    }
  }
  // Each span's bytes bit by bit: the block's bits (from its first to its
  // last, which need not fall on byte edges) in bold, a stuffed byte as
  // such.
  const bitLines = [];
  // Each bold bit's symbol and part, in the file's order: symbol k's code
  // word, then its extra bits.
  const owners = [];
  for (const [k, s] of (symbols || []).entries()) {
    for (let n = 0; n < s.code.length; ++n) owners.push([k, 'code']);
    for (let n = 0; n < s.extra.length; ++n) owners.push([k, 'extra']);
  }
  const grouping = symbols && spans.length === 1 && owners.length === spans[0][1] - spans[0][0] -
    8 * (stuffed || []).filter((i) => i * 8 >= spans[0][0] && i * 8 < spans[0][1]).length;
  const rows = grouping ? [...document.querySelectorAll('#walk tbody tr')] : [];
  let next = 0;
  for (const [from, to] of spans) {
    if (to <= from) continue;
    const line = document.createElement('p');
    line.className = 'bits';
    line.append(Object.assign(document.createElement('span'), { className: 'bits-label', textContent: 'Ces octets bit par bit (ceux du bloc en gras)\u00a0: ' }));
    for (let i = Math.floor(from / 8); i <= Math.floor((to - 1) / 8); ++i) {
      const byte = document.createElement('span');
      if (stuffedAt(i)) {
        byte.className = 'stuffed';
        byte.textContent = '00000000';
        byte.title = `octet ${grouped(i)}\u00a0: octet 00 de bourrage, sauté par le décodeur`;
      } else {
        const digits = bytes[i].toString(2).padStart(8, '0');
        for (let b = 0; b < 8; ++b) {
          const bit = document.createElement(i * 8 + b >= from && i * 8 + b < to ? 'b' : 'span');
          bit.textContent = digits[b];
          if (grouping && bit.tagName === 'B') {
            const [k, part] = owners[next++];
            bit.className = `${part} symbol-${k % 2 ? 'odd' : 'even'}`;
            bit.dataset.symbol = k;
          }
          byte.append(bit);
        }
        byte.title = `octet ${grouped(i)}`;
      }
      line.append(byte, ' ');
    }
    if (grouping) {
      // A symbol's bits, pointed at, mark its row of the table, and its row its bits.
      const groups = (k) => line.querySelectorAll(`b[data-symbol="${k}"]`);
      const mark = (k, on) => {
        rows[k]?.classList.toggle('pointed', on);
        for (const b of groups(k)) b.classList.toggle('pointed', on);
      };
      line.addEventListener('mouseover', (e) => e.target.dataset?.symbol && mark(Number(e.target.dataset.symbol), true));
      line.addEventListener('mouseout', (e) => e.target.dataset?.symbol && mark(Number(e.target.dataset.symbol), false));
      rows.forEach((row, k) => {
        for (const [event, on] of [['mouseenter', true], ['mouseleave', false], ['focus', true], ['blur', false]])
          row.addEventListener(event, () => mark(k, on));
      });
      line.querySelector('.bits-label').textContent = 'Ces octets bit par bit (ceux du bloc en gras, symbole par ' +
        'symbole\u00a0: son mot de code souligné, puis ses bits supplémentaires)\u00a0: ';
    }
    bitLines.push(line);
  }
  const legend = document.createElement('p');
  legend.className = 'hex-legend';
  for (const [c, label] of [['SOI', 'SOI, EOI'], ['APP', 'APP0 (JFIF)'], ['DQT', 'DQT\u00a0: quantification'],
    ['SOF', 'SOF\u00a0: l\'image'], ['DHT', 'DHT\u00a0: Huffman'], ['SOS', 'SOS\u00a0: la passe'], ['data', 'données codées'],
    ['data stuffed', '00 de bourrage'], ['data in-block', 'octets du bloc'],
    ...(restarts.length ? [['RST', 'DRI, RST\u00a0: les reprises']] : [])]) {
    const s = document.createElement('span');
    s.className = c.split(' ').map((x, n) => (n === 0 ? 'seg-' + x : x)).join(' ');
    s.textContent = label;
    legend.append(s, ' ');
  }
  return [...bitLines, legend, table];
}
