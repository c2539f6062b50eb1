// Run in the app's page by the shell's test hook (an async function body), for
// window_close_test.sh: the page takes close requests and keeps the window, as floating mode
// does. With `hang` set before this script, the page's script then stops answering.
const post = (cmd, args = {}) =>
  window.webkit.messageHandlers.pavendor
    .postMessage(JSON.stringify({ cmd, args }))
    .then((text) => JSON.parse(text));
const listen = await post('plugin:event|listen', { event: 'window-close-requested' });
// Close requests stop here; every other event goes on to the page's bridge, which may install
// its entry point later.
let bridge = window.__PAVENDOR__;
const entry = {
  emit(name, payload) {
    // The test reads this line to know the request reached the page.
    if (name === 'window-close-requested') console.log('PAVENDOR_CLOSE_REQUEST_TAKEN');
    else if (bridge) bridge.emit(name, payload);
  },
};
Object.defineProperty(window, '__PAVENDOR__', {
  configurable: true,
  get: () => entry,
  set: (value) => {
    bridge = value;
  },
});
if (hang) {
  setTimeout(() => {
    console.log('PAVENDOR_PAGE_HANGS');
    for (;;) {
      // A page whose script never yields again.
    }
  }, 500);
}
return { listening: listen.ok === true };
