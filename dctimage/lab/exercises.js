// Exercises on the chosen block: one number of the chain hidden at a time,
// in the chain's order (the DC, an AC term's quantised value, its place in
// the zig-zag, its symbol's run and size, the DC difference, its extra
// bits, the block's bits), the learner's answer checked against the
// engine's own (/api/explain's JSON: the page computes no number), the
// working shown on request with the engine's numbers. The score of the
// block is kept in the address' fragment (score=right/asked), nothing
// stored elsewhere.
import { $, frenchFixed, state } from './state.js';

let walk = null;     // the chosen block's /api/explain
let asked = 0;       // the question shown, 0..questions().length - 1
let score = { right: 0, asked: 0, answered: new Set() };

const fixed = (x, d) => frenchFixed(x, d).replace('-', '−');
const shown = (n) => String(n).replace('-', '−');

// The questions of this block, each {ask, answer (as the engine gives it),
// parse (the learner's text to the answer's form, or null), working, rule}.
function questions() {
  const w = walk;
  const order = w.zigzag_order;
  // The first AC term of the zig-zag that is not 0 (or position 1): its
  // natural index, place, symbol.
  let place = 1;
  for (let i = 1; i < 64; ++i) if (w.coefficients[order[i]] !== 0) { place = i; break; }
  const k = order[place], row = Math.floor(k / 8), col = k % 8;
  const symbol = w.symbols.find((s) => s.kind === 'AC' && s.position === place);
  const integer = (text) => {
    const t = text.trim().replace('−', '-').replace(/\s/g, '');
    return /^-?\d+$/.test(t) ? Number(t) : null;
  };
  const rounding = 'Arrondi de dctimage : ⌊x + 0,5⌋, les demis vers le haut (−2,5 donne −2).';
  const list = [
    {
      ask: `Le coefficient DC quantifié : la DCT en (0, 0) vaut ${fixed(w.dct[0], 3)}, le pas ${w.steps[0]}. ` +
        'Formule : ⌊DCT / pas + 0,5⌋.',
      answer: w.coefficients[0], parse: integer, rule: rounding,
      working: `⌊${fixed(w.dct[0], 3)} / ${w.steps[0]} + 0,5⌋ = ${shown(w.coefficients[0])}`,
    },
    {
      ask: `Le terme AC de la ligne ${row}, colonne ${col} : sa DCT vaut ${fixed(w.dct[k], 3)}, son pas ${w.steps[k]}. ` +
        'Que vaut-il une fois quantifié ?',
      answer: w.coefficients[k], parse: integer, rule: rounding,
      working: `⌊${fixed(w.dct[k], 3)} / ${w.steps[k]} + 0,5⌋ = ${shown(w.coefficients[k])}`,
    },
    {
      ask: `À quelle position du zig-zag (de 0 à 63) est le coefficient de la ligne ${row}, colonne ${col} ?`,
      answer: place, parse: integer, rule: 'Le zig-zag part de 0 en haut à gauche et parcourt les diagonales.',
      working: `Le zig-zag lit les positions dans cet ordre ; la ligne ${row}, colonne ${col} est la position ${place}.`,
    },
  ];
  if (symbol) {
    list.push({
      ask: `Le symbole du terme ${shown(symbol.value)} (position ${place} du zig-zag) : sa longueur de plage (les zéros ` +
        'qui le précèdent) et sa catégorie (le nombre de bits de sa valeur), sous la forme « plage/catégorie » ?',
      answer: `${symbol.run}/${symbol.size}`,
      parse: (text) => {
        const m = /^\s*(\d+)\s*[/,; ]\s*(\d+)\s*$/.exec(text);
        return m ? `${Number(m[1])}/${Number(m[2])}` : null;
      },
      rule: 'Seize zéros d\'affilée ou plus passent d\'abord par des ZRL (15/0).',
      working: `${symbol.run} zéro${symbol.run >= 2 ? 's' : ''} avant lui, et ${shown(symbol.value)} s'écrit sur ` +
        `${symbol.size} bit${symbol.size >= 2 ? 's' : ''} : ${symbol.run}/${symbol.size}.`,
    });
  }
  list.push({
    ask: w.scan_index === 0 || w.previous_coded_dc === undefined
      ? `La différence de DC codée : le DC codé de ce bloc vaut ${shown(w.coded_dc)}, et c'est le premier bloc de la ` +
        'passe (comparé à 0).'
      : `La différence de DC codée : le DC codé de ce bloc vaut ${shown(w.coded_dc)}, celui du bloc précédent ` +
        `${shown(w.previous_coded_dc)}.`,
    answer: w.dc_diff, parse: integer, rule: 'La différence est celle du bloc moins celle du précédent.',
    working: `${shown(w.coded_dc)} − (${shown(w.previous_coded_dc ?? 0)}) = ${shown(w.dc_diff)}`,
  });
  if (symbol) {
    list.push({
      ask: `Les bits supplémentaires du terme ${shown(symbol.value)} (catégorie ${symbol.size}), après son mot de code ` +
        `${symbol.code} ?`,
      answer: symbol.extra,
      parse: (text) => (/^\s*[01]+\s*$/.test(text) ? text.trim() : null),
      rule: 'Une valeur positive s\'écrit en binaire ; une négative, comme la valeur + 2 puissance catégorie − 1.',
      working: `${shown(symbol.value)} sur ${symbol.size} bits : ${symbol.extra}`,
    });
  }
  list.push({
    ask: 'Le total des bits du bloc (mots de code et bits supplémentaires de tous ses symboles) : ' +
      w.symbols.map((s) => s.bits).join(' + ') + ' = ?',
    answer: w.bits, parse: integer, rule: 'Chaque symbole compte son mot de code et ses bits supplémentaires.',
    working: `${w.symbols.map((s) => s.bits).join(' + ')} = ${w.bits}`,
  });
  return list;
}

// The score in the address' fragment, beside what a link keeps.
function keepScore() {
  const f = new URLSearchParams(location.hash.slice(1));
  f.set('score', `${score.right}/${score.asked}`);
  history.replaceState(null, '', location.pathname + location.search + '#' + f);
  $('exercise-score').textContent = `Score pour ce bloc : ${score.right} sur ${score.asked}`;
}

function show() {
  const list = questions();
  const q = list[asked];
  // The block named with its question: the block's title is screens above.
  $('exercise-question').textContent = `Question ${asked + 1} sur ${list.length}, bloc ${walk.block[0]},${walk.block[1]}` +
    `${state.colour === 'grey' ? '' : ' de ' + state.component}. ${q.ask}`;
  $('exercise-rule').textContent = q.rule;
  $('exercise-answer').value = '';
  $('exercise-said').textContent = '';
  $('exercise-working').hidden = true;
  $('exercise-working').textContent = q.working;
}

// A new block: its questions from the first, its score from zero.
export function setExerciseBlock(w) {
  walk = w;
  asked = 0;
  score = { right: 0, asked: 0, answered: new Set() };
  $('exercise-body').hidden = false;
  $('exercise-none').hidden = true;
  show();
  keepScore();
}

export function clearExercises() {
  walk = null;
  $('exercise-body').hidden = true;
  $('exercise-none').hidden = false;
}

export function wireExercises() {
  $('exercise-check').addEventListener('click', () => {
    if (!walk) return;
    const q = questions()[asked];
    const given = q.parse($('exercise-answer').value);
    if (given === null) {
      $('exercise-said').textContent = 'Réponse illisible : ' + q.rule;
      return;
    }
    const right = String(given) === String(q.answer);
    if (!score.answered.has(asked)) {  // the first answer to each question counts
      score.answered.add(asked);
      score.asked += 1;
      if (right) score.right += 1;
      keepScore();
    }
    $('exercise-said').textContent = right ? 'Juste.' : `Faux : la réponse est ${shown(q.answer)}.`;
    $('exercise-said').dataset.right = String(right);
  });
  $('exercise-show').addEventListener('click', () => {
    $('exercise-working').hidden = false;
  });
  $('exercise-next').addEventListener('click', () => {
    if (!walk) return;
    asked = (asked + 1) % questions().length;
    show();
  });
  $('exercise-answer').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') $('exercise-check').click();
  });
}
