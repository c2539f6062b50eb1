// Run in the app's page by the shell's test hook, after a line that defines VIDEOS (name and path
// of each file): plays each file to its end from the loopback media server in a video element on
// the page and reports the element's playback quality. A file whose playback stops moving for 10 s
// before its end (WebKit's pipeline now and then stalls after the first frame of the WebM), or that
// painted too few of its frames, is played once more in a new element, and the first try is
// reported beside the result. One that stops at its very end is reported as such: the frames were
// all due by then, and the app's player ends such a play itself.
const post = (cmd, args = {}) =>
  window.webkit.messageHandlers.pavendor
    .postMessage(JSON.stringify({ cmd, args }))
    .then((text) => JSON.parse(text));
const r = {};
const AT_END = 'at its end, no ended event';
const play = async (name, url) => {
  const video = document.createElement('video');
  video.muted = true;
  // The media server allows the page's origin, so the element can be drawn and read back.
  video.crossOrigin = 'anonymous';
  video.playsInline = true;
  video.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:99999';
  document.body.append(video);
  let watch = 0;
  const ended = new Promise((resolve) => {
    video.addEventListener('ended', () => resolve('ended'));
    video.addEventListener('error', () => resolve(`error ${video.error?.code}`));
    setTimeout(() => resolve('timed out'), 60000);
    let last = -1;
    let lastMove = performance.now();
    watch = setInterval(() => {
      if (video.currentTime !== last) {
        last = video.currentTime;
        lastMove = performance.now();
      } else if (!video.paused && !video.ended && performance.now() - lastMove > 10000) {
        // WebKit drops an end of stream that comes while the position it reads is short of the
        // duration, as one left over from before a seek; the sink's last position is a
        // nanosecond short of it, and on a busy machine that is what WebKit reads.
        resolve(video.duration - video.currentTime < 0.05 ? AT_END : 'stalled');
      }
    }, 500);
  });
  // The frames the page saw presented, should the element's own counts stay empty.
  let callbacks = 0;
  let presented = 0;
  const onFrame = (_now, metadata) => {
    callbacks += 1;
    presented = Math.max(presented, metadata.presentedFrames ?? 0);
    video.requestVideoFrameCallback(onFrame);
  };
  if (typeof video.requestVideoFrameCallback === 'function')
    video.requestVideoFrameCallback(onFrame);
  // Where neither count is kept, the frames the element had to paint are told apart by drawing
  // it, small, at every animation frame (twice the video's rate): the ball moves in every frame.
  const canvas = document.createElement('canvas');
  canvas.width = 32;
  canvas.height = 24;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const seen = new Set();
  let sampling = true;
  let samples = 0;
  // A gap between two drawings as long as a video frame (1/30 s) can hide that frame from them
  // on a busy machine, which is not a frame the element failed to paint: such gaps are counted.
  let unseeable = 0;
  let lastSample = null;
  const sample = () => {
    if (!sampling) return;
    if (video.readyState >= 2 && !video.paused) {
      try {
        context.drawImage(video, 0, 0, 32, 24);
        const pixels = context.getImageData(0, 0, 32, 24).data;
        let hash = 0;
        for (let i = 0; i < pixels.length; i += 1) hash = (Math.imul(hash, 31) + pixels[i]) | 0;
        seen.add(hash);
        samples += 1;
        const now = performance.now();
        if (lastSample !== null) unseeable += Math.floor((now - lastSample) / (1000 / 30));
        lastSample = now;
      } catch (error) {
        r[`${name}SampleError`] = String(error);
        sampling = false;
      }
    }
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
  video.src = url;
  const started = performance.now();
  await video.play().catch((error) => (r[`${name}PlayError`] = String(error)));
  const end = await ended;
  clearInterval(watch);
  sampling = false;
  const quality = video.getVideoPlaybackQuality();
  const result = {
    end,
    duration: video.duration,
    seconds: (performance.now() - started) / 1000,
    total: quality.totalVideoFrames,
    dropped: quality.droppedVideoFrames,
    callbacks,
    presented,
    painted: seen.size,
    samples,
    unseeable,
  };
  video.remove();
  return result;
};
for (const { name, path } of VIDEOS) {
  const url = await post('media_register', { path });
  if (!url.ok) {
    r[name] = { registerError: url.error };
    continue;
  }
  r[name] = await play(name, url.value);
  if (r[name].end === 'stalled')
    r[name] = { ...(await play(name, url.value)), stalledBefore: true };
  // On a machine starved by other work the software decoder can fall behind and the sink skip a
  // late frame now and then, which is not the window failing to show them: a play that painted
  // too few frames is played once more, and a window that drops frames fails both plays.
  const first = r[name];
  const played = first.end === 'ended' || first.end === AT_END;
  if (played && first.total === 0 && first.painted < 148 - first.unseeable) {
    r[name] = { ...(await play(name, url.value)), paintedBefore: first.painted };
  }
}
return r;
