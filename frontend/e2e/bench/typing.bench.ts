// Typing into a 20,000-word note and opening it from the list, each beside the same measure on
// a short note in the same run; and typing into the same note in the real window beside Chromium,
// with keys pressed through the X server, quiet and with the cores kept busy, each key timed to
// its page's next frame and to its frame on the screen (the display server's report). Run with
// `taskset -c 0,1 npm run bench:typing` (needs PAVENDOR_BIN, Xvfb, xdotool and python3).
import { afterAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startBackend, startFakeMaker, startWorld, type World } from '../harness';
import { invokeFromPage, signIn } from '../flows';
import { commandLine, descendants, reniceThreads, scheduleGroup, threadNices } from './processes';
import {
  keepBusy,
  OPEN_NOTE,
  type PageEvent,
  type Point,
  type Sample,
  startChromium,
  startDisplay,
  startDrawnRecord,
  startKeyboard,
  startWindow,
  windowRect,
  type Drawn,
  type Rect,
} from './windowTyping';

const LONG_WORDS = 20_000;
const SHORT_WORDS = 100;
const KEYSTROKES = 80;
const OPENS = 5;

let world: World | null = null;
afterAll(async () => {
  await world?.close();
});

const WORDS = 'the learner wrote about a long journey across the river to the old city'.split(' ');

function body(words: number): string {
  const paragraphs: string[] = [];
  for (let done = 0; done < words; done += 100) {
    const count = Math.min(100, words - done);
    const text = Array.from({ length: count }, (_, i) => WORDS[(done + i) % WORDS.length]);
    paragraphs.push(`<p>${text.join(' ')}.</p>`);
  }
  return paragraphs.join('');
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Milliseconds from the click on a row to the first frame after the note's text is shown. */
async function openTime(page: Page, title: string, paragraphs: number): Promise<number> {
  return page.evaluate(
    async ({ title, paragraphs }) => {
      const rows = Array.from(document.querySelectorAll<HTMLButtonElement>('.notelist__open'));
      const row = rows.find((r) => r.querySelector('.notelist__name')?.textContent === title)!;
      const start = performance.now();
      row.click();
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (;;) {
        await frame();
        const doc = document.querySelector('.tiptap');
        const shown = document.querySelector<HTMLInputElement>('.editor__title')?.value === title;
        if (shown && doc && doc.childElementCount >= paragraphs) break;
      }
      await frame();
      return performance.now() - start;
    },
    { title, paragraphs },
  );
}

/** Median milliseconds from each key press to the frame that shows it. */
async function typingTime(page: Page): Promise<number> {
  await page.evaluate(() => {
    const doc = document.querySelector<HTMLElement>('.tiptap')!;
    doc.focus();
    const selection = window.getSelection()!;
    selection.selectAllChildren(doc.lastElementChild!);
    selection.collapseToEnd();
    const samples: number[] = [];
    (window as unknown as { __samples: number[] }).__samples = samples;
    document.addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => samples.push(performance.now() - start);
          channel.port2.postMessage(null);
        });
      },
      { capture: true },
    );
  });
  const text = 'quick brown foxes jump '.repeat(8).slice(0, KEYSTROKES);
  await page.keyboard.type(text, { delay: 150 });
  await page.waitForTimeout(500);
  const samples = await page.evaluate(
    () => (window as unknown as { __samples: number[] }).__samples,
  );
  expect(samples.length).toBe(KEYSTROKES);
  return median(samples);
}

const line = (name: string, value: number, baseline: number) =>
  process.stdout.write(
    `${name}: ${value.toFixed(1)} ms (baseline ${baseline.toFixed(1)} ms, ratio ${(value / baseline).toFixed(2)})\n`,
  );

it('types into and opens a 20,000-word note', async () => {
  world = await startWorld();
  const { page } = world;
  await signIn(page);
  for (const [title, words] of [
    ['Long note', LONG_WORDS],
    ['Short note', SHORT_WORDS],
  ] as const) {
    const { status } = await invokeFromPage(page, 'notes_create', {
      input: { title, contentHtml: body(words) },
    });
    expect(status).toBe(200);
  }
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await page.locator('.notelist__row').nth(1).waitFor();

  const longOpens: number[] = [];
  const shortOpens: number[] = [];
  for (let i = 0; i < OPENS; i++) {
    shortOpens.push(await openTime(page, 'Short note', SHORT_WORDS / 100));
    longOpens.push(await openTime(page, 'Long note', LONG_WORDS / 100));
  }

  await openTime(page, 'Short note', 1);
  const shortTyping = await typingTime(page);
  await page.reload();
  await page.locator('.app[data-ready="true"]').waitFor();
  await page.locator('.notelist__row').nth(1).waitFor();
  await openTime(page, 'Long note', LONG_WORDS / 100);
  const longTyping = await typingTime(page);

  line('typing, keystroke to paint, median, 20,000-word note', longTyping, shortTyping);
  line('opening the 20,000-word note from the list, median', median(longOpens), median(shortOpens));
});

const TYPED = 'quick brown foxes jump over the lazy dog ';
// Each phase types ROUNDS rounds of KEYS_PER_ROUND keys into each program in turn, so that both
// meet the same passing load. Six rounds make a phase's p95 its fifth slowest key of 90, where
// three made it the third of 45, which a single slow frame could move.
const ROUNDS = 6;
const KEYS_PER_ROUND = 15;
// About a learner's typing speed: nine keys a second.
const KEY_GAP_MS = 110;
const WINDOW_WORDS = 20_000;
const PHASES = ['quiet', 'busy'] as const;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const percentile = (values: number[], p: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

/** Clicks the caret to the note's end in `window`, then presses `count` keys of the typed text,
 * a key every KEY_GAP_MS; answers the epoch milliseconds at which each key went. */
async function typeInto(
  keyboard: ReturnType<typeof startKeyboard>,
  window: string,
  caret: Point,
  count: number,
): Promise<number[]> {
  keyboard.clickInto(window, caret);
  await sleep(500);
  const sent: number[] = [];
  for (let i = 0; i < count; i++) {
    const char = TYPED[i % TYPED.length];
    sent.push(await keyboard.press(char === ' ' ? 'space' : char));
    await sleep(KEY_GAP_MS);
  }
  // The last keys drawn before the other program takes the keyboard.
  await sleep(1000);
  return sent;
}

const SLOWEST = 4;
// What the page did this long before a key or while it waited for its frame is shown beside it.
const CONTEXT_MS = 1000;

type Key = Sample & { at: number };

/** A key's way from the press to its frame, in stages: milliseconds each. */
const STAGES: [string, (key: Key) => number][] = [
  ['to the page', (k) => k.down - k.at],
  ['handling it', (k) => (k.handled ?? k.down) - k.down],
  ['to its frame', (k) => k.frame - (k.handled ?? k.down)],
  ['drawing', (k) => k.paint - k.frame],
];

/** The SLOWEST keys of `keys`, one line each, with what the page did around them. */
function slowest(keys: Key[], events: PageEvent[]): string {
  return keys
    .map((key, index) => ({ ...key, index }))
    .sort((a, b) => b.paint - b.at - (a.paint - a.at))
    .slice(0, SLOWEST)
    .map((key) => {
      const round = Math.floor(key.index / KEYS_PER_ROUND) + 1;
      const around = events
        .filter((e) => e.at >= key.at - CONTEXT_MS && e.at <= key.paint)
        .map((e) => `${e.what} ${e.at >= key.at ? '+' : ''}${(e.at - key.at).toFixed(0)}`);
      const stages = STAGES.map(([name, of]) => `${name} ${ms(of(key))}`).join(', ');
      return (
        `  key ${(key.index % KEYS_PER_ROUND) + 1} of round ${round}: ${ms(key.paint - key.at)} ` +
        `(${stages}); around it (ms from the key): ${around.join(', ') || 'nothing'}`
      );
    })
    .join('\n');
}

// A key whose frame the display server has not drawn this long after the key is counted apart.
const DRAWN_WITHIN_MS = 2000;

const meets = (a: Rect, b: Rect) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/**
 * From each key's press to the first drawing the display server made inside `rect` once the page
 * had begun the key's frame: the key on the screen, where the stages above end inside the page
 * (Chromium rasterises and composites after its page's frame, on other threads and processes;
 * WebKit without compositing rasterises within it and then hands the pixels to its window's
 * process). A drawing is what the server drew there within a millisecond, and goes to one key
 * only: a frame drawn late is not taken again for the key after it. Keys with nothing drawn in
 * time are left out and counted.
 */
function onScreen(keys: Key[], drawn: Drawn[], rect: Rect): { times: number[]; missed: number } {
  const drawings: number[] = [];
  for (const d of drawn) {
    if (!meets(d, rect)) continue;
    if (drawings.length === 0 || d.at - drawings.at(-1)! > 1) drawings.push(d.at);
  }
  const times: number[] = [];
  let missed = 0;
  let next = 0;
  for (const key of keys) {
    // The page's clock and the server's agree to about a millisecond.
    while (next < drawings.length && drawings[next] < key.frame - 1) next++;
    if (next < drawings.length && drawings[next] - key.at <= DRAWN_WITHIN_MS) {
      times.push(drawings[next] - key.at);
      next++;
    } else {
      missed++;
    }
  }
  return { times, missed };
}

// Stopped after the run, also when it fails or runs out of time.
const stops: (() => unknown)[] = [];
afterAll(async () => {
  for (const stop of stops.reverse()) await stop();
});

/** A program's processes of one kind. */
interface Role {
  name: string;
  pids: number[];
}

/** The display server, the window's processes and Chromium's, each named for what it does. */
function roles(display: number, windowRoot: number): Role[] {
  const found = new Map<string, number[]>([['display server', [display]]]);
  const add = (name: string, pid: number) => found.set(name, [...(found.get(name) ?? []), pid]);
  for (const pid of descendants(windowRoot)) {
    const command = commandLine(pid);
    if (/WebKitWebProcess/.test(command)) add('window web process', pid);
    else if (/WebKitNetworkProcess/.test(command)) add('window network process', pid);
    else if (/pavendor\b/.test(command)) add('window shell', pid);
  }
  for (const pid of descendants(process.pid)) {
    const command = commandLine(pid);
    if (!command.includes(CHROMIUM_DIR) || /WebKit|pavendor/.test(command)) continue;
    const type = /--type=([\w-]+)/.exec(command)?.[1];
    if (type === 'renderer') add('Chromium renderers', pid);
    else if (type === 'gpu-process') add('Chromium GPU process', pid);
    else if (type === undefined) add('Chromium browser process', pid);
    else add('Chromium helpers', pid);
  }
  return [...found].map(([name, pids]) => ({ name, pids }));
}

/** Each role's nice values over all its threads, e.g. "Chromium renderers -8 (41 threads)". */
function describeNices(all: Role[]): string {
  return all
    .map(({ name, pids }) => {
      const nices = pids.flatMap(threadNices);
      const low = Math.min(...nices);
      const high = Math.max(...nices);
      const groups = [...new Set(pids.map(scheduleGroup).filter((g) => g !== null))];
      const within = groups.length > 0 ? ` in ${groups.join(' and ')}` : '';
      return `${name} ${low === high ? low : `${low}..${high}`} (${nices.length} threads${within})`;
    })
    .join(', ');
}

/**
 * Puts Chromium, and the display server both draw through, on the priority the window's web
 * process runs at (the window raises its own for drawing), so that the busy half compares like
 * with like; where that is refused, lowers the window to the ordinary priority instead. Answers
 * how they were made even.
 */
function evenPriorities(all: Role[]): string {
  const web = all.find((r) => r.name === 'window web process');
  if (!web) throw new Error('the window’s web process was not found');
  const nice = Math.min(...web.pids.flatMap(threadNices));
  const chromium = all.filter((r) => r.name.startsWith('Chromium')).flatMap((r) => r.pids);
  if (chromium.length === 0) throw new Error('Chromium’s processes were not found');
  const display = all.find((r) => r.name === 'display server')!.pids;
  if ([...chromium, ...display].every((pid) => reniceThreads(pid, nice)))
    return `Chromium and the display server given the window's web process's nice ${nice}`;
  for (const pid of display) reniceThreads(pid, 0);
  for (const role of all.filter((r) => r.name.startsWith('window'))) {
    for (const pid of role.pids) reniceThreads(pid, 0);
  }
  return 'Chromium may not be raised: the window lowered to the ordinary nice 0';
}

const CHROMIUM_DIR = '/chromium';

const progress = (line: string) => process.stderr.write(`[typing bench] ${line}\n`);
const ms = (value: number) => `${value.toFixed(1)} ms`;

it('types into the real window and into Chromium on the same note, quiet and busy', async () => {
  const display = await startDisplay();
  stops.push(display.stop);
  const maker = await startFakeMaker();
  stops.push(() => maker.close());
  const backend = await startBackend(maker.url);
  stops.push(() => backend.stop());
  const note = { title: 'Typing', html: body(WINDOW_WORDS), paragraphs: WINDOW_WORDS / 100 };
  const perApp = PHASES.length * ROUNDS * KEYS_PER_ROUND;

  const win = await startWindow(display.name, maker.url, note, perApp);
  stops.push(win.stop);
  const chrome = await startChromium(display.name, backend.url);
  stops.push(chrome.stop);
  await signIn(chrome.page);
  const { status } = await invokeFromPage(chrome.page, 'notes_create', {
    input: { title: note.title, contentHtml: note.html },
  });
  expect(status).toBe(200);
  await chrome.page.evaluate(`(${OPEN_NOTE})(${JSON.stringify(note.title)}, ${note.paragraphs})`);
  const apps = [
    { name: 'window', window: win.window, caret: win.caret, recording: win.recording },
    {
      name: 'Chromium',
      window: chrome.window,
      caret: await chrome.caret(),
      recording: () => chrome.recording(perApp),
    },
  ];
  progress('both show the note');
  const priorities = evenPriorities(roles(display.pid, win.root));
  const rects = new Map(apps.map((app) => [app.name, windowRect(display.name, app.window)]));
  const screen = await startDrawnRecord(display.name);
  stops.push(screen.stop);

  const keyboard = startKeyboard(display.name);
  stops.push(keyboard.stop);
  const sent = new Map<string, number[]>(apps.map((app) => [app.name, []]));
  for (const phase of PHASES) {
    const calm = phase === 'busy' ? keepBusy() : () => {};
    try {
      for (let round = 0; round < ROUNDS; round++) {
        progress(`${phase}, round ${round + 1} of ${ROUNDS}`);
        // Each program goes first in turn.
        const order = round % 2 === 0 ? apps : [...apps].reverse();
        for (const app of order) {
          sent
            .get(app.name)!
            .push(...(await typeInto(keyboard, app.window, app.caret, KEYS_PER_ROUND)));
        }
      }
    } finally {
      calm();
    }
  }

  // Per program and phase: from the key press to the page's next frame, and that in stages; and
  // from the key press to the frame on the screen.
  const figures = new Map<string, { p50: number; p95: number; missed?: number }>();
  const niceValues = describeNices(roles(display.pid, win.root));
  for (const app of apps) {
    const { samples, events } = await app.recording();
    const times = sent.get(app.name)!;
    expect(samples.length, `${app.name}: every key drawn once`).toBe(times.length);
    PHASES.forEach((phase, n) => {
      const from = n * ROUNDS * KEYS_PER_ROUND;
      const keys = times.slice(from, from + ROUNDS * KEYS_PER_ROUND).map((at, i) => ({
        at,
        ...samples[from + i],
      }));
      const total = keys.map((k) => k.paint - k.at);
      const during = events.filter((e) => e.at >= keys[0].at && e.at <= keys.at(-1)!.paint);
      const saves = during.filter((e) => e.what === 'save saving').length;
      progress(
        `${app.name}, ${phase}: ${saves} saves and ${during.length - saves} other page events ` +
          `while typing; slowest keys\n${slowest(keys, events)}`,
      );
      const shown = onScreen(keys, screen.drawn, rects.get(app.name)!);
      figures.set(`${app.name} ${phase}`, {
        p50: percentile(total, 50),
        p95: percentile(total, 95),
      });
      figures.set(`${app.name} ${phase} on screen`, {
        p50: percentile(shown.times, 50),
        p95: percentile(shown.times, 95),
        missed: shown.missed,
      });
      const stages = STAGES.map(([name, of]) => {
        const times = keys.map(of);
        return `${name} p50 ${ms(percentile(times, 50))}, p95 ${ms(percentile(times, 95))}`;
      });
      progress(`${app.name}, ${phase}: ${stages.join('; ')}`);
    });
  }
  process.stdout.write(
    `typing in the window, priorities: ${priorities}; nice values measured at the end: ` +
      `${niceValues}; the busy half's spinners at nice 0 in ${scheduleGroup(process.pid) ?? 'no group'}\n`,
  );
  for (const [measure, suffix] of [
    ['key press to the next frame', ''],
    ['key press to the frame on screen', ' on screen'],
  ]) {
    for (const phase of PHASES) {
      const ours = figures.get(`window ${phase}${suffix}`)!;
      const theirs = figures.get(`Chromium ${phase}${suffix}`)!;
      const missed = (ours.missed ?? 0) + (theirs.missed ?? 0);
      process.stdout.write(
        `typing in the window, ${measure}, ${WINDOW_WORDS}-word note, ${phase}: ` +
          `p50 ${ms(ours.p50)}, p95 ${ms(ours.p95)} (Chromium p50 ${ms(theirs.p50)}, ` +
          `p95 ${ms(theirs.p95)}; ratio p50 ${(ours.p50 / theirs.p50).toFixed(2)}, ` +
          `p95 ${(ours.p95 / theirs.p95).toFixed(2)})` +
          (missed > 0
            ? `; keys not drawn within ${DRAWN_WITHIN_MS} ms: window ${ours.missed}, Chromium ${theirs.missed}`
            : '') +
          '\n',
      );
    }
  }
});
