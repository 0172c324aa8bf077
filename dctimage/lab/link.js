// A link that reopens the lesson: the picture (one of the lab's own, by its
// name: an upload stays in the tab or on the machine that received it),
// the quality, the sampling, the component and the chosen block, in the
// address' fragment (#picture=coffee.png&q=8&colour=422&component=Cb&block=18,12),
// which no server sees. The page applies it once its pictures are listed;
// « Lien vers cette vue » writes it for what the page shows and copies it.
import { $, note, say, state } from './state.js';

// The fragment of the view shown, or '' for an upload (not linkable).
export function linkOfView() {
  const p = state.picture;
  if (!p || state.uploads.has(p.id)) return '';
  const f = new URLSearchParams({ picture: p.name, q: state.quality });
  if (state.colour !== 'grey') f.set('colour', state.colour);
  if (state.colour !== 'grey' && state.component !== 'Y') f.set('component', state.component);
  if (state.block) f.set('block', `${state.block.x},${state.block.y}`);
  return '#' + f;
}

// What the address' fragment asks: {picture, q, colour, component, block},
// each only when given in the forms the page knows.
export function linkAsked() {
  const f = new URLSearchParams(location.hash.slice(1));
  const asked = {};
  if (f.get('picture')) asked.picture = f.get('picture');
  if (/^-?\d+$/.test(f.get('q') || '')) asked.q = Number(f.get('q'));
  if (['grey', '444', '422', '420'].includes(f.get('colour'))) asked.colour = f.get('colour');
  if (['Y', 'Cb', 'Cr'].includes(f.get('component'))) asked.component = f.get('component');
  const block = /^(\d+),(\d+)$/.exec(f.get('block') || '');
  if (block) asked.block = { x: Number(block[1]), y: Number(block[2]) };
  return asked;
}

export function wireLink() {
  $('link').addEventListener('click', async () => {
    const link = linkOfView();
    if (!link) {
      note('link', 'Une image envoyée reste sur cet ordinateur : le lien ne peut nommer que les images du laboratoire.');
      return;
    }
    note('link', '');
    history.replaceState(null, '', location.pathname + location.search + link);
    try {
      await navigator.clipboard.writeText(location.href);
      say('Lien copié : ' + location.href);
    } catch (e) {
      say('Le lien de cette vue est dans la barre d\u2019adresse.');
    }
  });
}
