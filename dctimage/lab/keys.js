// The keyboard inside a grid of the page: one Tab stop for the whole grid
// (the cell last visited), the arrow keys from cell to cell, Home and End
// to the first and the last.
//   roving(cells, columns): cells in reading order, `columns` to a row.
export function roving(cells, columns) {
  if (!cells.length) return;
  const stop = (k) => cells.forEach((c, i) => { c.tabIndex = i === k ? 0 : -1; });
  stop(0);
  cells.forEach((cell, k) => {
    cell.addEventListener('focus', () => stop(k));
    cell.addEventListener('keydown', (e) => {
      const to = { ArrowLeft: k - 1, ArrowRight: k + 1, ArrowUp: k - columns, ArrowDown: k + columns,
        Home: 0, End: cells.length - 1 }[e.key];
      if (to === undefined || to < 0 || to >= cells.length) return;
      if (columns === 1 && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return;
      e.preventDefault();
      cells[to].focus();
    });
  });
}
