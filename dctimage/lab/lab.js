// The lab's page: every number comes from the lab's API, which answers as
// dctimage's command line does; the page only asks and lays out. Behind
// dctimage --serve every request carries the lab's token (fetches as a
// bearer, pictures and downloads in their query), and there is no cookie:
// another page of this host (another port) has no credential to borrow. In
// the static site the same API is the engine in a worker of this tab.
//
// The page's script is ES modules, each with one job: transport.js (the
// engine behind HTTP or in a worker: the only module that knows which), state.js (the
// choices and the query they make), coding.js (pictures, summary, command,
// planes, quality, scans), curve.js, views.js (the panes, zoom, the block
// grid and its mark), block.js (the block's stages), hex.js (the .jpg's
// bytes), inspection.js (a JPEG picture's own file), keys.js (the arrow
// keys inside a grid), tables.js (tables of numbers); this one wires the
// controls to them. No module imports one above it: what a lower one
// needs of a higher one goes through state.js's page, filled here.
import { clearInspector, inspect, showEdited } from './block.js';
import {
  choosePicture, loadPictures, pointAt, refresh, setQuality, setStandard, showCommand, showPixel, showPlanes,
  showQualityControls, showScanCount, upload,
} from './coding.js';
import { curvePoints, drawCurve, loadCurve, showCurveNote } from './curve.js';
import { showFile } from './hex.js';
import { showStored } from './inspection.js';
import { setExercising, wireExercises } from './exercises.js';
import { linkAsked, showAskedStage, wireLink, writeLink } from './link.js';
import { $, note, page, planeBlocks, qualities, query, say, state, subsampling } from './state.js';
import { ask, showPicture } from './transport.js';
import {
  moveBlock, pan, panning, pickBlock, selectBlock, showGrid, showLoupe, showMark, showViews, showZoom, viewCovers,
} from './views.js';

// What the modules below ask of those above them.
Object.assign(page, { refresh, showCommand, showPixel, setQuality, showPlanes, inspect, written: writeLink });

function start() {
  $('file').addEventListener('toggle', () => showFile());
  $('own-file').addEventListener('toggle', () => showStored());
  $('picture').addEventListener('change', (e) => {
    choosePicture(state.pictures.find((p) => String(p.id) === e.target.value)).catch((error) => say(error.message));
  });
  $('upload').addEventListener('change', (e) => {
    if (e.target.files.length) uploadAndFollow(e.target.files[0]);
    e.target.value = '';
  });
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    if (e.dataTransfer.files.length) uploadAndFollow(e.dataTransfer.files[0]);
  });
  $('slider').addEventListener('input', (e) => setQuality(Number(e.target.value)));
  $('quality').addEventListener('change', (e) => {
    const n = Number(e.target.value);
    const { min, max } = qualities();
    if (!Number.isInteger(n) || n < min || n > max) {
      say(`La qualité va de ${min} à ${max}.`);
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
    state.dctKeep = Number(e.target.value);
    $('keep-count').textContent = state.dctKeep;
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
    showCurveNote();
    refresh();
  });
  $('restart').addEventListener('change', (e) => {
    state.restart = e.target.value;
    state.damage = null;  // another file, other offsets
    showCurveNote();
    refresh();
    if (state.block) inspect();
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
  // The damaged file: one byte changed, seen by the decoder.
  $('damage-apply').addEventListener('click', () => {
    const offset = Number($('damage-offset').value), byte = Number($('damage-byte').value);
    if (!Number.isInteger(offset) || offset < 0 || !Number.isInteger(byte) || byte < 0 || byte > 255) {
      say('Indiquez un octet (numéroté à partir de 0) et une valeur de 0 à 255.');
      return;
    }
    state.damage = { offset, byte };
    state.decoded = true;
    $('decoded').checked = true;
    refresh();
  });
  $('damage-offset').addEventListener('input', (e) => { e.target.dataset.typed = '1'; });
  $('damage-repair').addEventListener('click', () => {
    state.damage = null;
    refresh();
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
    showLoupe();  // its side is in the text's units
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
  showPicture($('basis-img'), '/api/image?kind=basis');
  // The bounds and defaults first: every control takes them from the API.
  ask('/api/limits').then((limits) => {
    state.limits = limits;
    state.quality = qualities().default;
    state.gain = limits.gain.default;
    $('gain').min = limits.gain.min;
    $('gain').max = limits.gain.max;
    $('keep').min = limits.keep.min;
    $('keep').max = limits.keep.max;
    showQualityControls();
    return openAsked();
  }).catch((error) => say(error.message));
  wireLink();
  wireExercises(writeLink);
}

// The pictures listed, and what a link asks of them applied: its picture
// (by name), sampling, component, tables, quality, coding options, block,
// exercises and stage, in that order (each resets what follows it). A link
// to an upload, opened where the picture is not: it asks for the picture,
// and applies the rest once a picture of that name is sent.
async function openAsked() {
  const asked = linkAsked();
  const listed = await ask('/api/pictures');
  const named = asked.upload ? undefined : listed.find((p) => p.name === asked.picture);
  await loadPictures(named ? named.id : undefined);
  if (asked.picture && !named) {
    if (asked.upload) {
      state.pendingLink = asked;
      note('link', `Ce lien ouvre la leçon sur la photo ${asked.picture}, envoyée depuis un autre ordinateur : ` +
        'envoyez-la ici (même nom) pour la rouvrir.');
    } else {
      say(`L'image ${asked.picture} du lien n'est pas dans ce laboratoire.`);
    }
    return;
  }
  if (named) await applyAsked(asked);
}

// An upload; the one a link waits for (its name) then gets the link's settings.
async function uploadAndFollow(file) {
  await upload(file);
  const pending = state.pendingLink;
  if (pending && state.picture && state.picture.name === pending.picture) {
    state.pendingLink = null;
    note('link', '');
    await applyAsked(pending);
  }
}

// A link's settings, on the picture it names (chosen already).
export async function applyAsked(asked) {
  if (asked.colour && state.picture.colour && asked.colour !== state.colour) {
    $('colour').value = asked.colour;
    $('colour').dispatchEvent(new Event('change'));
  }
  if (asked.component && state.colour !== 'grey' && asked.component !== state.component) {
    $('component').value = asked.component;
    $('component').dispatchEvent(new Event('change'));
  }
  if (asked.standard && !state.standard) {
    $('standard').checked = true;
    setStandard(true);
  }
  const { min, max } = qualities();
  if (asked.q !== undefined && asked.q >= min && asked.q <= max) setQuality(asked.q);
  for (const [id, on] of [['optimize', asked.optimize], ['progressive', asked.progressive]]) {
    if (on && !$(id).checked) {
      $(id).checked = true;
      $(id).dispatchEvent(new Event('change'));
    }
  }
  if (asked.restart && [...$('restart').options].some((o) => o.value === asked.restart)) {
    $('restart').value = asked.restart;
    $('restart').dispatchEvent(new Event('change'));
  }
  if (asked.dctKeep !== undefined && asked.dctKeep >= 0 && asked.dctKeep <= 64) {
    $('keep').value = asked.dctKeep;
    $('keep').dispatchEvent(new Event('input'));
  }
  if (asked.exercise) {
    state.askedExercise = asked.exercise;
    setExercising(true);
  }
  if (asked.block) selectBlock(asked.block.x, asked.block.y);
  showAskedStage(asked);
  writeLink();
}

start();
