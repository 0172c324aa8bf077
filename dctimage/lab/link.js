// The lesson in the address' fragment, which no server sees: the picture
// (one of the lab's own by its name; an upload by its name only, marked
// upload=1, to be sent again where the link is opened), the tables and the
// quality, the sampling and component, the coding options, the chosen
// block, the stage in view, and the exercises (their question and score):
//   #picture=coffee.png&tables=standard&q=8&colour=422&component=Cb&block=18,12
//    &progressive=1&optimize=1&restart=2&dct_keep=10&stage=stage-zigzag&exercise=3&score=2/3
// Written as the view changes, read when the page opens (lab.js); the
// token never goes in it. « Copier le lien » copies it.
import { exerciseOfView } from './exercises.js';
import { $, note, say, state } from './state.js';

// The stage nearest the top of the window, as the learner scrolls.
let stageInView = '';
let observed = false;

export function linkOfView() {
  const p = state.picture;
  if (!p) return '';
  const f = new URLSearchParams({ picture: p.name });
  if (state.uploads.has(p.id)) f.set('upload', '1');
  if (state.standard) f.set('tables', 'standard');
  f.set('q', state.quality);
  if (state.colour !== 'grey') f.set('colour', state.colour);
  if (state.colour !== 'grey' && state.component !== 'Y') f.set('component', state.component);
  if (state.block) f.set('block', `${state.block.x},${state.block.y}`);
  if (state.progressive) f.set('progressive', '1');
  if (state.optimize) f.set('optimize', '1');
  if (state.restart) f.set('restart', state.restart);
  if (state.dctKeep !== 64) f.set('dct_keep', state.dctKeep);
  if (stageInView) f.set('stage', stageInView);
  const exercise = exerciseOfView();
  if (exercise) {
    f.set('exercise', exercise.question + 1);
    f.set('score', `${exercise.right}/${exercise.asked}`);
  }
  return '#' + f.toString().replace(/%2C/g, ',').replace(/%2F/g, '/');
}

// The address kept up to date (without a new entry in the history).
export function writeLink() {
  if (!state.picture) return;
  history.replaceState(null, '', location.pathname + location.search + linkOfView());
}

// What the fragment asks, each only in the forms the page knows.
export function linkAsked() {
  const f = new URLSearchParams(location.hash.slice(1));
  const asked = {};
  if (f.get('picture')) asked.picture = f.get('picture');
  asked.upload = f.get('upload') === '1';
  asked.standard = f.get('tables') === 'standard';
  if (/^-?\d+$/.test(f.get('q') || '')) asked.q = Number(f.get('q'));
  if ([...document.getElementById('colour').options].some((o) => o.value === f.get('colour'))) asked.colour = f.get('colour');
  if (['Y', 'Cb', 'Cr'].includes(f.get('component'))) asked.component = f.get('component');
  const block = /^(\d+),(\d+)$/.exec(f.get('block') || '');
  if (block) asked.block = { x: Number(block[1]), y: Number(block[2]) };
  asked.progressive = f.get('progressive') === '1';
  asked.optimize = f.get('optimize') === '1';
  if (/^\d+B?$/.test(f.get('restart') || '')) asked.restart = f.get('restart');
  if (/^\d+$/.test(f.get('dct_keep') || '')) asked.dctKeep = Number(f.get('dct_keep'));
  if (/^stage-[a-z]+$/.test(f.get('stage') || '') && document.getElementById(f.get('stage'))) asked.stage = f.get('stage');
  if (/^\d+$/.test(f.get('exercise') || '')) {
    const score = /^(\d+)\/(\d+)$/.exec(f.get('score') || '');
    asked.exercise = { question: Number(f.get('exercise')) - 1, right: score ? Number(score[1]) : 0,
      asked: score ? Number(score[2]) : 0 };
  }
  return asked;
}

export function wireLink() {
  // The stage in view: the last whose top has passed the window's top third.
  const stages = [...document.querySelectorAll('.lesson-step')];
  const watch = () => {
    let current = '';
    for (const s of stages) if (s.getBoundingClientRect().top < innerHeight / 3 && s.offsetParent) current = s.id;
    if (current !== stageInView) {
      stageInView = current;
      writeLink();
    }
  };
  if (!observed) {
    observed = true;
    let pending = false;
    addEventListener('scroll', () => {
      if (pending) return;
      pending = true;
      setTimeout(() => { pending = false; watch(); }, 200);
    }, { passive: true });
  }
  $('link').addEventListener('click', async () => {
    writeLink();
    const link = location.origin + location.pathname + linkOfView();
    note('link', state.uploads.has(state.picture.id)
      ? 'Cette image a été envoyée depuis cet ordinateur\u00a0: qui ouvre le lien ailleurs devra l\u2019envoyer à son tour (même nom).'
      : '');
    try {
      await navigator.clipboard.writeText(link);
      say('Lien copié\u00a0: ' + link);
    } catch (e) {
      say('Le lien de cette vue est dans la barre d\u2019adresse.');
    }
  });
}

// The stage a link names, scrolled to once the view is there.
export function showAskedStage(asked) {
  if (!asked.stage) return;
  stageInView = asked.stage;
  document.getElementById(asked.stage).scrollIntoView({ block: 'start' });
}
