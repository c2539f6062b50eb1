// Run in the app's page by the shell's test hook, after a line that defines PDF (the path of a
// PDF made by window_reading_test.sh): opens it from the reading screen's recent list, so pdf.js
// loads it from the loopback media server and parses it in its module worker under the page's
// policy; then puts a word on the window's last line for the test's mouse to click, checks where
// its popup opened, and has the mouse mark the word unknown, which saves it.
const r = {};

await signIn();

localStorage.setItem(
  'pavendor:reading:recents',
  JSON.stringify([
    {
      id: 'window-test',
      path: PDF,
      title: 'Harbour story.pdf',
      kind: 'pdf',
      at: Date.now(),
      unknownCount: 0,
      highlightCount: 0,
    },
  ]),
);
[...document.querySelectorAll('.navbtn')].find((b) => b.textContent.includes('Reading')).click();
(await until('the recent row', () => document.querySelector('.reading-recent__open'))).click();
await until(
  'the text layer or an error',
  () => document.querySelector('.textLayer[data-ready]') || document.querySelector('.reading__error'),
  30000,
);
r.error = document.querySelector('.reading__error')?.textContent ?? null;
r.words = [...document.querySelectorAll('.rw')].map((el) => el.dataset.w);
r.pdfUrl =
  performance
    .getEntriesByType('resource')
    .map((e) => e.name)
    .find((name) => name.includes('/media/')) ?? null;
// The worker file as the page gets it: followed from the page through the chunks that name it
// (custom-scheme loads leave no resource timing entries to read it from).
const seen = new Set();
const queue = ['/index.html'];
let workerPath = null;
while (queue.length > 0 && !workerPath && seen.size < 300) {
  const path = queue.shift();
  if (seen.has(path)) continue;
  seen.add(path);
  const text = await (await fetch(path)).text();
  for (const [name] of text.matchAll(/assets\/[\w.-]+\.m?js/g)) {
    if (/^assets\/pdf\.worker\.min-[\w-]+\.mjs$/.test(name)) workerPath = `/${name}`;
    else queue.push(`/${name}`);
  }
}
r.worker = workerPath
  ? await fetch(workerPath).then((res) => ({
      status: res.status,
      type: res.headers.get('content-type'),
    }))
  : null;

const gull = document.querySelector('.rw[data-w="gull"]');
const centre = (el) => {
  const box = el.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
};
if (gull) {
  // The word's line at the window's bottom edge; the test's mouse clicks it.
  const pages = document.querySelector('.reading-pdf');
  pages.scrollTop += gull.getBoundingClientRect().bottom - (innerHeight - 8);
  await sleep(300);
  console.log(`PAVENDOR_READING_WORD ${JSON.stringify(centre(gull))}`);
  const popup = await until('the word popup', () =>
    document.querySelector('.word-popup[data-side]'),
  );
  await until('the answer', () => !popup.textContent.includes('Looking up'));
  await sleep(300);
  const box = popup.getBoundingClientRect();
  const word = gull.getBoundingClientRect();
  const inReach = (el) => el.contains(document.elementFromPoint(centre(el).x, centre(el).y));
  r.popup = {
    side: popup.dataset.side,
    inWindow: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
    overWord: box.bottom > word.top && box.top < word.bottom,
    buttonsInReach: [...popup.querySelectorAll('.word-popup__actions button')].every(inReach),
  };
  console.log(`PAVENDOR_READING_MARK ${JSON.stringify(centre(button('Mark as unknown', popup)))}`);
  await until('the saved state', () => button('Already in your vocabulary', popup), 60000).catch(
    () => null,
  );
  const found = await post('vocabulary_find_by_word', { word: 'gull' });
  r.saved = found.ok && found.value ? found.value.word : null;
  r.unknown = gull.dataset.unknown ?? null;
}
console.log('PAVENDOR_READING_SHOWN');
await sleep(3000);
return r;
