// The page's tables of numbers: an 8 x 8 matrix, and a table of text rows.
// Below every module that lays out numbers, so that none imports another
// for them.

export function matrix(caption, values, marked) {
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

// A table of text: its class, its caption (none: null), its head row and
// its rows.
export function textTable(className, caption, head, rows) {
  const t = document.createElement('table');
  t.className = className;
  if (caption !== null) t.createCaption().textContent = caption;
  const h = t.createTHead().insertRow();
  for (const v of head) h.insertCell().textContent = v;
  // The rows in a body of their own (insertRow would put them in the head).
  const body = t.createTBody();
  for (const r of rows) {
    const row = body.insertRow();
    for (const v of r) row.insertCell().textContent = v;
  }
  return t;
}
