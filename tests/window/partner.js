// Run in the app's page by the shell's test hook: signs in, joins the fake partner lobby, calls
// its one learner and talks for a few seconds with WebKit's mock microphone. Checked by
// window_partner_test.sh, which also reads the fake server's counts.
const r = {};
await signIn();

button('Find Partner').click();
await until('the partner setup', () => document.querySelector('.partner-setup'));
[...document.querySelectorAll('.partner-topic')].find((b) => b.textContent.includes('Travel')).click();
await sleep(100);
button('Find a partner').click();
const peer = await until('a peer in the lobby', () => document.querySelector('.partner-lobby__peer'));
r.peer = peer.querySelector('.partner-lobby__name').textContent;
button('Call', peer).click();
await until('the call', () => document.querySelector('.call-screen'));
await sleep(5000);
r.waveformLive = document.querySelector('.call-waveform.is-live') !== null;
r.micLine = document.querySelector('.call-mic__line').textContent;
r.partnerSpeaking = document.querySelector('.partner-identity.is-speaking') !== null;
button('End call').click();
await until('the summary', () => document.querySelector('.call-summary'));
r.summary = document.querySelector('.call-summary h2').textContent;
return r;
