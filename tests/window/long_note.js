// Run in the app's page by the shell's test hook: opens a 150-paragraph note and says where to
// click into its first paragraph; window_long_note_test.sh then moves the caret with the real
// keyboard (Ctrl+End, Ctrl+Home, Page Down, undo back to the end) and types at each place. The
// page reports where the typed words landed in the stored text, and how many paragraphs it drew.
const r = {};
await signIn();
const html = Array.from(
  { length: 150 },
  (_, i) =>
    `<p>Paragraph <strong>${i + 1}</strong> tells how the learner crossed the river to the old ` +
    `city, where the boats waited by the harbour wall.</p>`,
).join('');
const note = (await post('notes_create', { input: { title: 'Long journey', contentHtml: html } }))
  .value;
const search = await until('the note list', () => document.querySelector('input.notelist__search'), 60000);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(search, 'Long journey');
search.dispatchEvent(new Event('input', { bubbles: true }));
const row = await until(
  'the note in the list',
  () => [...document.querySelectorAll('.notelist__open')].find((x) => x.textContent.includes('Long journey')),
  60000,
);
row.click();
await until('the note open', () => document.querySelectorAll('.tiptap > p').length >= 150, 60000);
await new Promise((done) => setTimeout(done, 500));
// Paragraphs whose insides the page draws.
const drawn = () =>
  Array.from(document.querySelectorAll('.tiptap > p > strong'), (s) =>
    s.checkVisibility({ contentVisibilityAuto: true }),
  ).filter(Boolean).length;
r.drawnAtOpen = drawn();
const first = document.querySelector('.tiptap > p').getBoundingClientRect();
console.log(`PAVENDOR_LONG_NOTE_CLICK ${JSON.stringify({ x: first.x + 40, y: first.y + 8 })}`);

const stored = async () => (await post('notes_get', { id: note.id })).value.contentText;
const typed = async (...words) => {
  await until(`${words.join(', ')} saved`, async () => {
    const text = await stored();
    return words.every((w) => text.includes(w));
  }, 90000);
  return stored();
};
let text = await typed('ENDMARK', 'HOMEMARK', 'PAGED');
r.endMarkFromEnd = text.length - text.indexOf('ENDMARK');
r.homeMarkAt = text.indexOf('HOMEMARK');
r.pagedInto = (text.slice(0, text.indexOf('PAGED')).match(/Paragraph (\d+) /g) ?? []).pop();
const box = document.querySelector('.editor__scroll').getBoundingClientRect();
const caret = window.getSelection().getRangeAt(0).getBoundingClientRect();
r.pagedCaretInView = caret.top >= box.top && caret.bottom <= box.bottom;
console.log('PAVENDOR_LONG_NOTE_TYPED');
await until(
  'the typed words undone',
  () => !['ENDMARK', 'HOMEMARK', 'PAGED'].some((w) => document.querySelector('.tiptap').textContent.includes(w)),
  90000,
);
console.log('PAVENDOR_LONG_NOTE_UNDONE');
text = await typed('UNDONE');
r.undoneFromEnd = text.length - text.indexOf('UNDONE');
r.leftAfterUndo = ['ENDMARK', 'HOMEMARK', 'PAGED'].filter((w) => text.includes(w));
r.drawnAtEnd = drawn();
return r;
