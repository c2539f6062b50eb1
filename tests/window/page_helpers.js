// Helpers the window tests' page scripts share; the tests put this file in front of each script.
const post = (cmd, args = {}) =>
  window.webkit.messageHandlers.pavendor
    .postMessage(JSON.stringify({ cmd, args }))
    .then((text) => JSON.parse(text));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// `test` may be async.
const until = async (what, test, ms = 60000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = await test();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
};
const setValue = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const button = (text, root = document) =>
  [...root.querySelectorAll('button')].find(
    (b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text,
  );
// Signs Ada in through the form, as the fake account service knows her, and waits for the
// workspace.
const signIn = async () => {
  await until('the sign-in form', () => document.querySelector('.auth__card'));
  setValue(document.querySelector('input[type=email]'), 'ada@example.com');
  setValue(document.querySelector('input[type=password]'), 'correct horse');
  document.querySelector('.auth__card button[type=submit]').click();
  await until('the workspace', () => document.querySelector('.app[data-ready="true"]'));
};
