// Run in the app's page by the shell's test hook: signs in, writes a note, goes into floating
// mode from the practice controls and back. Its console lines, which the shell writes to
// standard error, tell window_floating_test.sh when to measure the real window.
const windowState = async () => ({
  size: (await post('plugin:window|inner_size')).value,
  position: (await post('plugin:window|outer_position')).value,
  onTop: (await post('plugin:window|is_always_on_top')).value,
});
const r = {};

await signIn();

button('New note').click();
const doc = await until('the editor', () => document.querySelector('.tiptap'));
doc.focus();
document.execCommand('insertText', false, 'Floating words stay here.');
await until('the save', () => document.querySelector('.savestate[data-status="saved"]'));
const noteId = await until('the open row', () =>
  document.querySelector('.notelist__row[data-active="true"]'),
);
r.before = await windowState();

button('Floating writing window').click();
await until('floating mode', () => document.querySelector('.app[data-floating="true"]'));
await until('the floating bar', () => button('Finish') && !button('Finish').disabled);
await sleep(500);
r.floating = await windowState();
r.floatingText = document.querySelector('.tiptap')?.textContent ?? null;
// The floating window shows the note's text and its save state, none of the editor's bars.
const drawn = (selector) =>
  [...document.querySelectorAll(selector)].filter((el) => el.getClientRects().length > 0);
r.floatingParts = {
  head: drawn('.editor__head').length,
  toolbars: drawn('.editor [role="toolbar"]').length,
  status: drawn('.statusbar > *').map((el) => el.className),
};
console.log('PAVENDOR_FLOATING_ENTERED');
await sleep(4000);

button('Finish').click();
await until('the normal window', () => document.querySelector('.app[data-floating="false"]'));
await sleep(500);
r.after = await windowState();
console.log('PAVENDOR_FLOATING_LEFT');
await sleep(2000);
r.afterText = document.querySelector('.tiptap')?.textContent ?? null;
r.afterTitle = noteId.querySelector('.notelist__name')?.textContent ?? null;
const list = await post('notes_list', { query: {} });
r.stored = list.ok ? list.value.map((n) => n.excerpt) : list;
return r;
