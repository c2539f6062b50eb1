// Run in the app's page by the shell's test hook: opens a note with links, adds an editable box
// holding a link the system's browser does not take, and says where each link is;
// window_link_menu_test.sh then picks items of WebKit's menu on them with the real mouse and
// keyboard. Each paste is written down instead of changing the note.
const r = { pasted: [] };
window.addEventListener(
  'paste',
  (event) => {
    r.pasted.push(event.clipboardData.getData('text/plain'));
    event.preventDefault();
    event.stopImmediatePropagation();
  },
  true,
);
await signIn();
const html =
  '<p>Read <a href="https://example.com/harbour?q=1&amp;b=2">the harbour page</a> or write to ' +
  '<a href="mailto:ada@example.com">Ada</a>.</p>';
await post('notes_create', { input: { title: 'Harbour menu', contentHtml: html } });
const search = await until('the note list', () => document.querySelector('input.notelist__search'));
setValue(search, 'Harbour menu');
const row = await until('the note in the list', () =>
  [...document.querySelectorAll('.notelist__open')].find((x) => x.textContent.includes('Harbour menu')),
);
row.click();
const links = await until('the links drawn', () => {
  const found = [...document.querySelectorAll('.tiptap a')];
  return found.length === 2 && found;
});
// The editor keeps no link of another scheme; an editable box of the test's own holds one.
const box = document.createElement('div');
box.contentEditable = 'true';
Object.assign(box.style, {
  position: 'fixed',
  left: '40%',
  top: '70%',
  zIndex: '10000',
  padding: '8px',
  background: '#fff',
});
const archive = document.createElement('a');
archive.href = 'ftp://example.com/notes.txt';
archive.textContent = 'the old archive';
box.append(archive);
document.body.append(box);
await sleep(500);
const points = [...links, archive].map((a) => {
  const rect = a.getClientRects()[0];
  return { x: rect.x + 6, y: rect.y + rect.height / 2 };
});
console.log(`PAVENDOR_LINKS ${JSON.stringify(points)}`);
await until('two pastes', () => r.pasted.length >= 2, 120000);
return r;
