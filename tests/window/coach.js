// Run in the app's page by the shell's test hook (an async function body): the microphone, the
// audio contexts and the capture blocks that the live voice coach relies on, in the real web
// view with WebKit's mock capture devices. Checked by window_coach_test.sh.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const outcome = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, name: error && error.name }),
  );
const r = {};

const stream = await outcome(navigator.mediaDevices.getUserMedia({ audio: true }));
r.microphone = stream.ok
  ? { ok: true, tracks: stream.value.getAudioTracks().map((t) => ({ kind: t.kind, state: t.readyState })) }
  : stream;
r.camera = await outcome(navigator.mediaDevices.getUserMedia({ video: true }));
delete r.camera.value;
const devices = await outcome(navigator.mediaDevices.enumerateDevices());
r.audioInputs = devices.ok
  ? devices.value.filter((d) => d.kind === 'audioinput').map((d) => ({ id: d.deviceId !== '', label: d.label }))
  : devices;

// A frame of the app's own origin asks too. The page's policy admits no frame source but the
// video site, so the frame is the empty document every frame starts with.
const frame = document.createElement('iframe');
document.body.append(frame);
await sleep(200);
r.frame = await outcome(frame.contentWindow.navigator.mediaDevices.getUserMedia({ audio: true }));
delete r.frame.value;
frame.remove();

// Playback contexts at the coach's two rates: each plays half a second of tone to its end.
r.playback = {};
for (const rate of [16000, 24000]) {
  try {
    const context = new AudioContext({ sampleRate: rate });
    await context.resume();
    const buffer = context.createBuffer(1, rate / 2, rate);
    const samples = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) samples[i] = 0.2 * Math.sin((2 * Math.PI * 440 * i) / rate);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const started = context.currentTime;
    const ended = new Promise((resolve) => (source.onended = resolve));
    source.start();
    const finished = await Promise.race([ended.then(() => true), sleep(5000).then(() => false)]);
    r.playback[rate] = { sampleRate: context.sampleRate, ended: finished, played: context.currentTime - started };
    await context.close();
  } catch (error) {
    r.playback[rate] = { error: String(error) };
  }
}

// Capture: the mock microphone through a 4096-frame processor.
if (stream.ok) {
  const context = new AudioContext();
  await context.resume();
  const source = context.createMediaStreamSource(stream.value);
  const processor = context.createScriptProcessor(4096, 1, 1);
  const blocks = [];
  processor.onaudioprocess = (event) => {
    const data = event.inputBuffer.getChannelData(0);
    let peak = 0;
    for (const sample of data) peak = Math.max(peak, Math.abs(sample));
    blocks.push({ length: data.length, peak });
  };
  source.connect(processor);
  processor.connect(context.destination);
  await sleep(3000);
  processor.disconnect();
  source.disconnect();
  r.capture = {
    sampleRate: context.sampleRate,
    blocks: blocks.length,
    lengths: [...new Set(blocks.map((b) => b.length))],
    sounding: blocks.filter((b) => b.peak > 0.001).length,
  };
  await context.close();
  stream.value.getTracks().forEach((track) => track.stop());
}

return r;
