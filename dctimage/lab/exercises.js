// Exercises on the chosen block: one number of the chain asked at a time,
// in the chain's order, each question, its answer, rule and working the
// engine's (/api/explain with exercise=1, as `dctimage --exercise` prints
// them: the page computes no number); the learner's answer read in the
// question's form and compared with the engine's. « Exercices » turns the
// mode on: the stages that hold the answers are hidden, and a printed
// page carries every question with a box to fill in. The mode, the
// question shown and the score of the block are kept in the address'
// fragment (exercise=N, score=right/asked), nothing stored elsewhere.
import { $, minus, state } from './state.js';

let walk = null;     // the chosen block's /api/explain, with its exercises
let asked = 0;       // the question shown, 0..walk.exercises.length - 1
let score = { right: 0, asked: 0, answered: new Set() };
let written = () => {};  // what keeps the address up to date (link.js)


// The learner's text in the question's form, or null when it cannot be
// read so: a whole number (its minus sign a hyphen or U+2212, spaces
// between digits allowed), a « plage/catégorie » pair, or bits.
function read(form, text) {
  const t = text.trim().replace(/^[\u2212\u2013]/, '-');
  if (form === 'entier') {
    const n = t.replace(/[\s\u00a0\u202f]/g, '');
    return /^-?\d+$/.test(n) ? String(Number(n)) : null;
  }
  if (form === 'plage/catégorie') {
    const m = /^(\d+)\s*[/,; ]\s*(\d+)$/.exec(t);
    return m ? `${Number(m[1])}/${Number(m[2])}` : null;
  }
  const b = t.replace(/[\s\u00a0\u202f]/g, '');
  return /^[01]+$/.test(b) ? b : null;
}

function keepScore() {
  $('exercise-score').textContent = `Score pour ce bloc\u00a0: ${score.right} sur ${score.asked}`;
  written();
}

function show() {
  const list = walk.exercises;
  const q = list[asked];
  // The block named with its question: the block's title is screens above.
  $('exercise-question').textContent = `Question ${asked + 1} sur ${list.length}, bloc ${walk.block[0]},${walk.block[1]}` +
    `${state.colour === 'grey' ? '' : ' de ' + state.component}. ${q.question}`;
  $('exercise-rule').textContent = q.rule;
  $('exercise-answer').value = '';
  $('exercise-said').textContent = '';
  delete $('exercise-said').dataset.right;
  $('exercise-working').hidden = true;
  $('exercise-working').textContent = q.working;
  // The sheet to print: every question, a box for each answer.
  $('exercise-sheet').replaceChildren(...list.map((e) => {
    const item = document.createElement('li');
    const box = document.createElement('span');
    box.className = 'blank';
    item.append(e.question, box);
    return item;
  }));
  written();
}

// A new block: its questions from the first (or the one a link asks), its
// score from zero (or the link's).
export function setExerciseBlock(w, from = {}) {
  walk = w.exercises ? w : null;
  if (!walk) return clearExercises();
  asked = from.question !== undefined && from.question < walk.exercises.length ? from.question : 0;
  score = { right: from.right || 0, asked: from.asked || 0, answered: new Set() };
  $('exercise-body').hidden = false;
  $('exercise-none').hidden = true;
  show();
  keepScore();
}

export function clearExercises() {
  walk = null;
  $('exercise-body').hidden = true;
  $('exercise-none').hidden = false;
  $('exercise-sheet').replaceChildren();
}

// What the address keeps of the exercises: the question and the score,
// once the mode is on or a question answered.
export function exerciseOfView() {
  return walk && (state.exercising || score.asked > 0) ? { question: asked, right: score.right, asked: score.asked } : null;
}

export function setExercising(on) {
  state.exercising = on;
  document.body.classList.toggle('exercising', on);
  $('exercise-mode').setAttribute('aria-pressed', String(on));
  written();
}

export function wireExercises(write) {
  written = write;
  $('exercise-mode').addEventListener('click', () => {
    setExercising(!state.exercising);
    if (state.exercising) $('stage-exercises').scrollIntoView({ block: 'start' });
  });
  $('exercise-check').addEventListener('click', () => {
    if (!walk) return;
    const q = walk.exercises[asked];
    const given = read(q.form, $('exercise-answer').value);
    if (given === null) {
      $('exercise-said').textContent = `Réponse illisible (attendu\u00a0: ${q.form})\u00a0: ${q.rule}`;
      return;
    }
    const right = given === q.answer;
    if (!score.answered.has(asked)) {  // the first answer to each question counts
      score.answered.add(asked);
      score.asked += 1;
      if (right) score.right += 1;
      keepScore();
    }
    $('exercise-said').textContent = right ? 'Juste.' : `Faux\u00a0: la réponse est ${minus(q.answer)}.`;
    $('exercise-said').dataset.right = String(right);
  });
  $('exercise-show').addEventListener('click', () => {
    $('exercise-working').hidden = false;
  });
  $('exercise-next').addEventListener('click', () => {
    if (!walk) return;
    asked = (asked + 1) % walk.exercises.length;
    show();
  });
  $('exercise-answer').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') $('exercise-check').click();
  });
}
