// Run in the app's page by the shell's test hook: opens the study set of a deck with one word and
// has window_flip_card_test.sh screenshot its card before and after a real click. Each screenshot
// is asked for with a `PAVENDOR_FLIP_SHOT <name> <x> <y>` line; the test answers by moving the
// mouse to that point once the shot is taken. Next to each shot it asks for one of the card with
// the other face hidden by hand, which is how the card must look.
const r = {};
await signIn();
const word = await post('vocabulary_save', {
  input: { word: 'harbour', translation: 'bandargoh' },
});
const deck = await post('groups_create', { name: 'Flip deck' });
await post('groups_add_words', { groupId: deck.value.id, wordIds: [word.value.id] });
[...document.querySelectorAll('.subnavbtn')]
  .find((b) => b.textContent.trim().startsWith('Study decks'))
  .click();
const item = await until('the deck', () =>
  document.querySelector('[role="listitem"][aria-label="Flip deck"]'),
);
button('Review due', item).click();
const card = await until('the flip card', () =>
  document.querySelector('.set-preview__stage .flip-card'),
);
const front = card.querySelector('.flip-card__front');
const back = card.querySelector('.flip-card__back');
r.front = front.querySelector('.flip-card__word').textContent;
r.back = back.querySelector('.flip-card__meaning').textContent;

const frames = () =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const settled = async () => {
  await document.fonts.ready;
  await until('the card at rest', () => card.getAnimations({ subtree: true }).length === 0);
  await frames();
  await sleep(300);
};
let shots = 0;
const shot = (name) =>
  new Promise((resolve) => {
    // A point away from the card, different for each shot, so no other move passes for the answer.
    const x = 4 + 2 * shots++;
    const y = innerHeight - 4;
    const answered = (event) => {
      if (event.clientX !== x || event.clientY !== y) return;
      removeEventListener('mousemove', answered, true);
      resolve();
    };
    addEventListener('mousemove', answered, true);
    console.log(`PAVENDOR_FLIP_SHOT ${name} ${x} ${y}`);
  });
// The card as it would be drawn with only `face` showing.
const alone = async (face, name) => {
  const other = face === front ? back : front;
  face.style.visibility = 'visible';
  other.style.visibility = 'hidden';
  await frames();
  await shot(name);
  face.style.visibility = '';
  other.style.visibility = '';
  await frames();
};
// What a click on the word's place hits.
const hit = () => {
  const box = front.querySelector('.flip-card__word').getBoundingClientRect();
  const at = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
  return at?.closest('.flip-card__face')?.classList.contains('flip-card__back') ? 'back' : 'front';
};

await settled();
const box = card.getBoundingClientRect();
r.box = { x: box.x, y: box.y, width: box.width, height: box.height };
r.scale = devicePixelRatio;
r.hitBefore = hit();
await shot('front');
await alone(front, 'front-alone');

const place = front.querySelector('.flip-card__word').getBoundingClientRect();
const clickX = Math.round(place.x + place.width / 2);
console.log(`PAVENDOR_FLIP_CLICK ${clickX} ${Math.round(place.y + place.height / 2)}`);
await until('the card turned', () => card.classList.contains('is-flipped'));
await settled();
r.hitAfter = hit();
await shot('back');
await alone(back, 'back-alone');
return r;
