// Run by the shell's test hook as soon as the page has loaded, while set-up is held back: the
// first command is sent during set-up and must be answered once it ends. The console line tells
// window_startup_test.sh that the command is on its way.
const sentAt = Date.now();
const pending = window.webkit.messageHandlers.pavendor.postMessage(
  JSON.stringify({ cmd: 'settings_get', args: {} }),
);
console.log('PAVENDOR_SETUP_COMMAND_SENT');
const answer = JSON.parse(await pending);
return { sentAt, answeredAt: Date.now(), answer };
