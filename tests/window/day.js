// Run in the app's page by the shell's test hook: the first half of a learner's day. Signs in,
// writes a listening note with a highlight and a mark, looks a word of it up (the offline answer,
// then the one the enriched event brings), saves it into a new deck and reviews the deck. Logs
// PAVENDOR_DAY_ENRICHED while the enriched panel is up, for window_day_test.sh's screenshot.
const NOTE_TITLE = 'Harbour morning';
const DECK = 'Harbour day';
const OFFLINE = 'From the offline dictionary — no internet needed';
const r = {};

const text = (el) => (el ? el.textContent.trim() : null);
const texts = (selector) => [...document.querySelectorAll(selector)].map(text);
const ok = async (cmd, args) => {
  const answer = await post(cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
};
const toast = (wanted) => texts('.toast').find((t) => t.includes(wanted));
const dialog = () => document.querySelector('[role="dialog"]');
const dialogTitle = () => text(document.getElementById(dialog()?.getAttribute('aria-labelledby')));
// Selects the first occurrence of `wanted` in the open note.
const selectText = async (wanted) => {
  const root = document.querySelector('.tiptap');
  root.focus();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.textContent.indexOf(wanted);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + wanted.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    await sleep(150);
    return;
  }
  throw new Error(`"${wanted}" is not in the note`);
};
const editNote = async () => {
  document.querySelector('.notelist__row[data-active="true"] .notelist__more').click();
  return until('the note dialog', dialog);
};

// Signing in.
await signIn();
r.statsBefore = await until(
  'the dashboard',
  () => texts('.stat__value').length === 5 && texts('.stat__value'),
);

// A listening note, named and written in the editor.
button('New note').click();
await until('the editor', () => document.querySelector('.tiptap'));
await until('the new row', () => document.querySelector('.notelist__row[data-active="true"]'));
let modal = await editNote();
setValue(modal.querySelector('input'), NOTE_TITLE);
button('Save', modal).click();
await until(
  'the renamed row',
  () =>
    text(document.querySelector('.notelist__row[data-active="true"] .notelist__name')) ===
    NOTE_TITLE,
);
await until('the closed dialog', () => !dialog());
modal = await editNote();
button('Listening homework', modal).click();
await until('the listening bar', () =>
  document.querySelector('[role="toolbar"][aria-label="Listening status"]'),
);
const doc = document.querySelector('.tiptap');
doc.focus();
document.execCommand('insertText', false, 'An apple fell near the ferry at dawn.');
await selectText('dawn');
button('Green highlight').click();
await selectText('ferry');
document.querySelector('.listenbar__status[data-listening="unsure"]').click();
await sleep(300);
await until('the save', () => document.querySelector('.savestate[data-status="saved"]'));
const note = await until('the stored note', async () => {
  const notes = await ok('notes_list', {});
  if (notes.length !== 1) return null;
  const stored = await ok('notes_get', { id: notes[0].id });
  return (
    stored.contentHtml.includes('data-listening') && stored.contentHtml.includes('<mark') && stored
  );
});
r.note = { title: note.title, listening: note.isListening, html: note.contentHtml };
// The bar's key to the marks: each status label underlined as its mark is in the note.
r.barKey = Object.fromEntries(
  [...document.querySelectorAll('.listenbar__status')].map((b) => {
    const style = getComputedStyle(b.querySelector('.btn__label'));
    return [b.dataset.listening, `${style.textDecorationLine} ${style.textDecorationStyle}`];
  }),
);
r.noteMarks = {
  highlight: text(doc.querySelector('mark.hl[data-color="green"]')),
  unsure: text(doc.querySelector('.listen[data-listening="unsure"]')),
};

// Looking "apple" up: the offline answer first, then the online one the enriched event brings.
await selectText('apple');
(await until('the Define pill', () => button('Define “apple”'))).click();
const panel = await until('the dictionary panel', () =>
  document.querySelector('.dictionary-panel'),
);
await until('the offline answer', () => panel.textContent.includes(OFFLINE), 30000);
// The online answer is held by the test until this line: the panel shows the offline one alone.
await sleep(300);
r.offline = {
  badge: panel.textContent.includes(OFFLINE),
  onlineDefinition: panel.textContent.includes('a round fruit'),
};
console.log('PAVENDOR_DAY_OFFLINE');
await until('the enriched answer', () => panel.textContent.includes('a round fruit'), 60000);
await sleep(300);
r.enriched = {
  badge: panel.textContent.includes(OFFLINE),
  definitions: texts('.dictionary-panel .senses__definition'),
};
console.log('PAVENDOR_DAY_ENRICHED');
await sleep(1500);

// Saving it, then into a new deck from the word grid.
button('Save to vocabulary', panel).click();
await until('the saved toast', () => toast('Saved to vocabulary'));
await until('the saved mark', () => button('Already in your vocabulary', panel));
const saved = await ok('vocabulary_find_by_word', { word: 'apple' });
r.saved = saved && { word: saved.word, translation: saved.translation };
r.savedFromNote = saved?.sourceNoteId === note.id;

button('All words').click();
await until('the word grid', () => document.querySelector('.vocab'));
(
  await until('the word card', () => document.querySelector('input[aria-label="Select “apple”"]'))
).click();
const bar = await until('the selection bar', () =>
  document.querySelector('[role="toolbar"][aria-label="Selected word actions"]'),
);
button('New group', bar).click();
modal = await until(
  'the group dialog',
  () => dialogTitle()?.startsWith('Create group and add 1 word') && dialog(),
);
setValue(modal.querySelector('input'), DECK);
await sleep(100);
button('Add', modal).click();
r.deckToast = await until('the deck toast', () => toast(`added to “${DECK}”`));
await until('the deck on the card', () => texts('.word-card__group').join() === DECK);
r.cardGroups = texts('.word-card__group');
const decks = await ok('groups_list', {});
r.decks = decks.map((g) => g.name);

// Studying the deck: a flashcard round in the page, then the review through the command.
// The sidebar's entry carries the number of decks after its name.
[...document.querySelectorAll('.subnavbtn')].find((b) => text(b).startsWith('Study decks')).click();
const deck = await until('the deck', () =>
  document.querySelector(`[role="listitem"][aria-label="${DECK}"]`),
);
button('Review due', deck).click();
await until('the study screen', () => document.querySelector('.study-screen'));
r.studyTitle = text(document.querySelector('.study-title'));
r.studyWords = document.querySelectorAll('.set-words__row').length;
[...document.querySelectorAll('.study-game')]
  .find((g) => text(g.querySelector('.study-game__name')) === 'Flashcards')
  .click();
await until('the first card', () => document.body.textContent.includes('1 of 1'));
document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
await sleep(300);
r.cardBack = text(document.querySelector('.flash-game'));
button('Know').click();
await until('the round', () => document.body.textContent.includes('Round complete'));
r.known = texts('.study-pill--good');

const group = decks.find((g) => g.name === DECK);
const plan = await ok('review_session', {
  options: { mode: 'scheduled', scope: { kind: 'group', groupId: group.id } },
});
r.planned = plan.cards.map((c) => c.item.word);
r.answers = [];
for (const [i, card] of plan.cards.entries()) {
  const answered = await ok('review_submit', {
    input: {
      attemptId: `window-day-${i}`,
      wordId: card.item.id,
      mode: 'scheduled',
      exerciseType: card.exercise.exerciseType,
      answer: 'olma',
    },
  });
  r.answers.push({
    evaluation: answered.evaluation,
    status: answered.item.status,
    dueLater: answered.nextDueAt > Date.now(),
  });
}
const after = await ok('review_session', {
  options: { mode: 'scheduled', scope: { kind: 'group', groupId: group.id } },
});
r.reviewedToday = after.reviewedToday;
r.statusAfter = (await ok('vocabulary_find_by_word', { word: 'apple' })).status;

// The dashboard has moved.
window.dispatchEvent(new CustomEvent('navigate-view', { detail: 'dashboard' }));
r.statsAfter = await until(
  'the moved dashboard',
  () => texts('.stat__value').join() === '1,8,1,0,1' && texts('.stat__value'),
).catch(() => texts('.stat__value'));
const recent = [...document.querySelectorAll('section.card')].find((c) =>
  c.textContent.includes('Recently added words'),
);
r.recentWords = [...(recent?.querySelectorAll('.minirow__title') ?? [])].map(text);
r.recentLearning = recent?.textContent.includes('Learning') ?? false;
r.errorToasts = texts('.toaster .toast--error');
return r;
