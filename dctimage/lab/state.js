// The page's choices (state), the query they make (the command line's
// options as the API takes them), and the small helpers every stage uses.

export const $ = (id) => document.getElementById(id);

export const state = {
  pictures: [],
  picture: null,      // the chosen {id, name, width, height, colour, jpeg}
  limits: null,       // the API's bounds and defaults (/api/limits): the page holds none of its own
  quality: 5,
  standard: false,
  optimize: false,
  dctKeep: 64,   // the block rebuilt from its first N terms of the DCT (--dct-keep)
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
  restart: '',        // the restart interval, as --restart N or NB; '' none
  damage: null,       // {offset, byte}: the .jpg's byte changed before it is decoded (--damage)
  uploads: new Set(), // the ids of the pictures this tab sent (a link names them, to be sent again elsewhere)
  exercising: false,  // « Exercices » on: the stages holding the answers hidden
  askedExercise: null, // a link's question and score, for the block it names
  pendingLink: null,  // a link to an upload not here: applied once a picture of its name is sent
};

// The status line: what is under way or a hint (say), gone with the next
// result; and lasting notes (note), each of its own kind ('upload', 'code',
// 'block', 'file', 'pixel', 'warnings'): a failure's message stays until a
// request of its kind succeeds or the picture changes (forgetNotes), an
// upload's warnings until the picture changes, however many results come
// meanwhile, so that a learner who touches anything still reads why.
const notes = new Map();
let passing = '';
function showStatus() {
  $('status').textContent = [...notes.values(), passing].filter((t) => t).join(' ');
}
export function say(text) {
  passing = text;
  showStatus();
}
export function note(kind, text) {
  if (text) notes.set(kind, text);
  else notes.delete(kind);
  showStatus();
}
export function forgetNotes() {
  notes.clear();
  showStatus();
}

// A double in French with d decimals, rounded as dctimage's printf rounds
// it (the exact binary value, ties to even), as dctimage writes it: its whole
// part grouped, a decimal comma, 0,0 for what rounds to zero.
export function frenchFixed(x, d) {
  const exact = Math.abs(x).toFixed(Math.min(100, d + 70));
  const [whole, fraction] = exact.split('.');
  const rest = fraction.slice(d);
  let digits = BigInt(whole + fraction.slice(0, d));
  const above = rest[0] > '5' || (rest[0] === '5' && /[1-9]/.test(rest.slice(1)));
  const tie = rest[0] === '5' && !/[1-9]/.test(rest.slice(1));
  if (above || (tie && digits % 2n === 1n)) digits += 1n;
  let s = digits.toString().padStart(d + 1, '0');
  const integral = grouped(s.slice(0, s.length - d));
  s = d > 0 ? integral + ',' + s.slice(s.length - d) : integral;
  return (x < 0 && /[1-9]/.test(s) ? '-' : '') + s;
}

// A whole number with its digits grouped by three from 1 000 on, as
// dctimage writes them (a narrow no-break space, U+202F, between groups).
export function grouped(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
}

// A whole number as the page prints it: its minus sign U+2212, not a hyphen.
export function minus(n) {
  return String(n).replace(/^-/, '\u2212');
}

// The damage of the .jpg, for the requests that read it (the .jpg, the
// decoder's view and figures): "&damage=N,V", or nothing.
export function damageParam() {
  return state.damage ? `&damage=${state.damage.offset},${state.damage.byte}` : '';
}

// The query of the current choices, as the command line's options.
export function query(extra = {}) {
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
  if (state.restart) p.set('restart', state.restart);
  if (state.colour !== 'grey') p.set('colour', state.colour);
  for (const [k, v] of Object.entries(extra)) p.set(k, v);
  return p.toString();
}

// The chroma subsampling of the current mode: how many picture pixels a
// sample of the component covers across and down (from /api/grids).
// The qualities of the current tables: {min, max, default, slider_max}.
export function qualities() {
  return state.limits.quality[state.standard ? 'standard' : 'suite'];
}

export function subsampling() {
  return state.grids[state.colour][state.colour === 'grey' ? 'Y' : state.component].sample;
}

// The plane's block grid, as the lab gives it for each mode.
export function planeBlocks() {
  const grids = state.grids[state.colour];
  return grids[state.colour === 'grey' ? 'Y' : state.component].blocks;
}


// The chosen block's place in a request (the first block when none is
// chosen): x, y, and in colour its component; with more.
export function blockParams(more = {}) {
  const p = { x: state.block ? state.block.x : 0, y: state.block ? state.block.y : 0, ...more };
  if (state.colour !== 'grey') p.component = state.component;
  return p;
}

// What a module asks of the modules above it, filled by the page's wiring
// (lab.js): the modules then import only those below them, and none
// imports one that imports it (transport, state, keys, tables, hex; views,
// curve, inspection; block; coding; lab).
export const page = {
  refresh() {}, showCommand() {}, showPixel() {}, setQuality() {}, showPlanes() {}, inspect() {}, written() {},
};
