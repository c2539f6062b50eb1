// Run in the app's page by the shell's test hook: the spell checker in the real window. The
// word list and the worker come from the embedded files; a misspelling typed into a note is
// marked and F7 opens the menu with suggestions.
const served = async (path) => {
  const response = await fetch(path);
  const bytes = (await response.arrayBuffer()).byteLength;
  return { status: response.status, type: response.headers.get('content-type'), bytes };
};
const r = {};

r.aff = await served('/dict/en.aff');
r.words = await served('/dict/en.words');

await signIn();

button('New note').click();
const doc = await until('the editor', () => document.querySelector('.tiptap'));
doc.focus();
document.execCommand('insertText', false, 'We saw teh cat and recieve it. ');
const marked = () => [...doc.querySelectorAll('.spell-error')].map((el) => el.textContent);
await until('the marks', () => marked().length === 2, 30000).catch(() => null);
r.marked = marked();

window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F7', bubbles: true, cancelable: true }));
const menu = await until('the menu', () => document.querySelector('.spell-menu')).catch(() => null);
await until('the suggestions', () => menu && button('the', menu), 60000).catch(() => null);
r.menuTitle = menu?.querySelector('.spell-menu__title')?.textContent ?? null;
r.suggestions = menu
  ? [...menu.querySelectorAll('.spell-menu__suggestion')].map((b) => b.textContent)
  : [];
console.log('PAVENDOR_SPELL_MENU_OPEN');
await sleep(5000);
return r;
