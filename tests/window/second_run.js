// The second start: what the first one stored in local storage is still there.
const text = await window.webkit.messageHandlers.pavendor.postMessage(
  JSON.stringify({ cmd: 'settings_get', args: {} }),
);
return { stored: localStorage.getItem('pavendor-window-test'), command: JSON.parse(text).ok };
