// Run in the app's page by the shell's test hook (an async function body); the result is
// printed by the shell and checked by window_test.sh.
const post = (cmd, args = {}) =>
  window.webkit.messageHandlers.pavendor
    .postMessage(JSON.stringify({ cmd, args }))
    .then((text) => JSON.parse(text));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const r = {};

localStorage.setItem('pavendor-window-test', 'kept');

r.command = await post('settings_get');
r.unknown = await post('no_such_command');
r.granted = await post('plugin:window|inner_size');
r.notGranted = await post('plugin:window|set_title', { title: 'x' });
r.signIn = await post('plugin:google-auth|sign_in', { payload: { serverClientId: 'x' } });
r.log = await post('plugin:log|log', { level: 1, message: 'x' });
r.monitor = await post('plugin:window|current_monitor');
r.resize = await post('plugin:window|set_size', { width: 1000, height: 700, unit: 'logical' });
await sleep(300);
r.resized = await post('plugin:window|inner_size');
await post('plugin:window|set_size', { width: 1280, height: 840, unit: 'logical' });
await post('plugin:window|set_always_on_top', { alwaysOnTop: true });
r.onTop = await post('plugin:window|is_always_on_top');
await post('plugin:window|set_always_on_top', { alwaysOnTop: false });
r.badUrl = await post('plugin:opener|open_url', { url: 'file:///etc/passwd' });
r.listen = await post('plugin:event|listen', { event: 'window-close-requested' });
r.unlisten = await post('plugin:event|unlisten', { event: 'window-close-requested', id: r.listen.value });

// A back-end event: the shell emits "pavendor-test-event" while this script runs.
r.event = await new Promise((resolve) => {
  const previous = window.__PAVENDOR__;
  const timer = setTimeout(() => {
    window.__PAVENDOR__ = previous;
    resolve(null);
  }, 3000);
  window.__PAVENDOR__ = {
    emit(name, payload) {
      if (name !== 'pavendor-test-event') return previous && previous.emit(name, payload);
      clearTimeout(timer);
      window.__PAVENDOR__ = previous;
      resolve(payload);
    },
  };
});

// The policy: an inline script never runs; the page's module did.
window.__inlineRan = false;
const inline = document.createElement('script');
inline.textContent = 'window.__inlineRan = true;';
document.head.append(inline);
await sleep(200);
r.inlineBlocked = window.__inlineRan === false;
r.moduleRan =
  Boolean(window.__PAVENDOR_FALLBACK__) || document.getElementById('root').childElementCount > 0;
const page = await fetch('/index.html');
r.csp = page.headers.get('content-security-policy');
r.contentType = page.headers.get('content-type');
r.prototypeFrozen = Object.isFrozen(Object.prototype);

// A frame's call is refused even though it shares the origin.
const frame = document.createElement('iframe');
document.body.append(frame);
await sleep(200);
const frameChannel = frame.contentWindow.webkit?.messageHandlers?.pavendor;
r.iframe = frameChannel
  ? await frameChannel
      .postMessage(JSON.stringify({ cmd: 'settings_get', args: {} }))
      .then((text) => JSON.parse(text))
  : 'no channel in the frame';
frame.remove();

// Local files through the asset protocol: a playable kind is served with ranges, a database in
// the same home is refused. `HOME` is set by window_test.sh, which made the files.
const assetUrl = (path) => `asset://localhost/${encodeURIComponent(path)}`;
const fetchAsset = async (path, headers = {}) => {
  try {
    const response = await fetch(assetUrl(path), { headers });
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {
      status: response.status,
      type: response.headers.get('content-type'),
      range: response.headers.get('content-range'),
      length: bytes.length,
      first: bytes[0] ?? null,
    };
  } catch (err) {
    return { error: String(err) };
  }
};
r.assetWhole = await fetchAsset(`${HOME}/media/song.mp3`);
r.assetRange = await fetchAsset(`${HOME}/media/song.mp3`, { Range: 'bytes=100-199' });
r.assetRefused = await fetchAsset(`${HOME}/private/secret.db`);
r.assetMissing = await fetchAsset(`${HOME}/media/gone.mp3`);
r.assetSneaky = await fetchAsset(`${HOME}/media/../private/secret.db`);
r.assetAudio = await new Promise((resolve) => {
  const audio = new Audio();
  const timer = setTimeout(() => resolve({ error: 'timed out' }), 5000);
  audio.addEventListener('loadedmetadata', () => {
    clearTimeout(timer);
    resolve({ duration: audio.duration });
  });
  audio.addEventListener('error', () => {
    clearTimeout(timer);
    resolve({ error: audio.error ? audio.error.code : 'unknown' });
  });
  audio.src = assetUrl(`${HOME}/media/tone.wav`);
});

// Navigation away from the app is refused.
window.location.href = 'https://example.invalid/elsewhere';
await sleep(500);
r.location = window.location.href;
r.title = document.title;
return r;
