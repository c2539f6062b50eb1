// Run in the app's page by the shell's test hook, after a line that defines MEDIA (the paths of
// an audio and a video file): signs in, gives two notes a local file each through their stored
// practice state, and plays both in the note editor's media deck. Console lines tell
// window_media_test.sh where to click Play and when the video is on screen and where.
const newNote = async (known) => {
  button('New note').click();
  for (let tries = 0; tries < 200; tries++) {
    const answer = await post('notes_list', { query: {} });
    const fresh = answer.ok && answer.value.find((n) => !known.includes(n.id));
    if (fresh) return fresh.id;
    await sleep(100);
  }
  throw new Error('the new note never appeared');
};
const state = (el) => ({
  src: el.currentSrc,
  readyState: el.readyState,
  currentTime: el.currentTime,
  duration: el.duration,
  paused: el.paused,
  error: el.error ? el.error.code : null,
  alert: document.querySelector('.player__error')?.textContent ?? null,
});
const ready = (what) =>
  until(
    what,
    () =>
      document.querySelector('.player--local[data-ready="true"]') ||
      document.querySelector('.player__error'),
    30000,
  );
const r = {};

await signIn();

const audioNote = await newNote([]);
const videoNote = await newNote([audioNote]);
const source = (path, mediaType) => ({
  source: { type: 'local', path, name: path.split('/').pop(), mediaType, start: 0 },
  transcript: '',
  width: 40,
  layout: 'top',
  collapsed: false,
});
localStorage.setItem(`pavendor:practice:${audioNote}`, JSON.stringify(source(MEDIA.audio, 'audio')));
localStorage.setItem(`pavendor:practice:${videoNote}`, JSON.stringify(source(MEDIA.video, 'video')));

// The list shows the newest note first: the video note, then the audio note.
const rows = await until('both rows', () => {
  const found = document.querySelectorAll('.notelist__open');
  return found.length === 2 ? found : null;
});
rows[1].click();
await ready('the audio file');
const audio = document.querySelector('.player--local audio');
r.audioLoaded = state(audio);
const transport = document.querySelector('.player__controls');
// Sound plays only after a real click (WebKit's autoplay rule); the test clicks where this says.
const play = button('Play', transport).getBoundingClientRect();
console.log(
  `PAVENDOR_MEDIA_CLICK ${JSON.stringify({ x: play.x + play.width / 2, y: play.y + play.height / 2 })}`,
);
await until('the audio playing', () => audio.currentTime > 0.5, 60000).catch(() => null);
const t1 = audio.currentTime;
await sleep(700);
const t2 = audio.currentTime;
button('Video: forward 5 seconds', transport).click();
await sleep(300);
const t3 = audio.currentTime;
r.audio = { t1, t2, t3, ...state(audio) };
button('Pause', transport)?.click();

document.querySelectorAll('.notelist__open')[0].click();
await until('the video note', () => document.querySelector('.player--local video'));
await ready('the video file');
const video = document.querySelector('.player--local video');
r.videoLoaded = state(video);
button('Play', document.querySelector('.player__controls')).click();
await until('the video playing', () => video.currentTime > 0.5, 60000).catch(() => null);
button('Pause', document.querySelector('.player__controls'))?.click();
await sleep(300);
r.video = {
  ...state(video),
  width: video.videoWidth,
  height: video.videoHeight,
};
const box = video.getBoundingClientRect();
r.videoBox = { x: box.x, y: box.y, width: box.width, height: box.height };
console.log(`PAVENDOR_MEDIA_VIDEO_SHOWN ${JSON.stringify(r.videoBox)}`);
await sleep(3000);
return r;
