// Run in the app's page by the shell's test hook, after a line that defines VIDEOS (name and path
// of each file): plays each file to its end from the loopback media server in a video element on
// the page and reports the element's playback quality.
const post = (cmd, args = {}) =>
  window.webkit.messageHandlers.pavendor
    .postMessage(JSON.stringify({ cmd, args }))
    .then((text) => JSON.parse(text));
const r = {};
for (const { name, path } of VIDEOS) {
  const url = await post('media_register', { path });
  if (!url.ok) {
    r[name] = { registerError: url.error };
    continue;
  }
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.style.cssText = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:99999';
  document.body.append(video);
  const ended = new Promise((resolve) => {
    video.addEventListener('ended', () => resolve('ended'));
    video.addEventListener('error', () => resolve(`error ${video.error?.code}`));
    setTimeout(() => resolve('timed out'), 60000);
  });
  // The frames the page saw presented, should the element's own counts stay empty.
  let callbacks = 0;
  let presented = 0;
  const onFrame = (_now, metadata) => {
    callbacks += 1;
    presented = Math.max(presented, metadata.presentedFrames ?? 0);
    video.requestVideoFrameCallback(onFrame);
  };
  if (typeof video.requestVideoFrameCallback === 'function') video.requestVideoFrameCallback(onFrame);
  video.src = url.value;
  const started = performance.now();
  await video.play().catch((error) => (r[`${name}PlayError`] = String(error)));
  const end = await ended;
  const quality = video.getVideoPlaybackQuality();
  r[name] = {
    end,
    duration: video.duration,
    seconds: (performance.now() - started) / 1000,
    total: quality.totalVideoFrames,
    dropped: quality.droppedVideoFrames,
    callbacks,
    presented,
  };
  video.remove();
}
return r;
