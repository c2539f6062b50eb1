// Typing into the real window and into Chromium side by side on one virtual display, with key
// presses that go through the X server as a keyboard's do. Used by typing.bench.ts.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import {
  appendFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface, type Interface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_SWITCHES, pavendorBinary, repoRoot } from '../harness';
import { descendants } from './processes';

const here = dirname(fileURLToPath(import.meta.url));

/** Reads one line from `lines`, failing after `ms`. */
function nextLine(lines: Interface, what: string, ms = 60_000): Promise<string> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
}

/** Sends `name` to a process that may have ended already. */
function signal(pid: number, name: NodeJS.Signals): void {
  try {
    process.kill(pid, name);
  } catch {
    // Gone already.
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until<T>(what: string, test: () => T | null | undefined, ms = 60_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = test();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * A virtual display of its own, wide enough for two windows side by side. Its server runs in a
 * session of its own, as a desktop's display server does, apart from the load the benchmark
 * makes.
 */
export async function startDisplay(): Promise<{ name: string; pid: number; stop(): void }> {
  for (let tries = 0; tries < 20; tries++) {
    const name = `:${200 + ((process.pid + tries * 97) % 20_000)}`;
    // Kept as it is when its last client leaves: a reset then would turn away the window that
    // connects right after the probe.
    const args = [name, '-screen', '0', '2600x900x24', '-nolisten', 'tcp', '-noreset'];
    const server = spawn('Xvfb', args, {
      stdio: 'ignore',
      detached: true,
    });
    for (let i = 0; i < 100 && server.exitCode === null; i++) {
      const probe = spawnSync('xdotool', ['getdisplaygeometry'], {
        env: { ...process.env, DISPLAY: name },
      });
      if (probe.status === 0) return { name, pid: server.pid!, stop: () => server.kill() };
      await sleep(100);
    }
    server.kill();
  }
  throw new Error('no virtual display started');
}

/** The X window whose name matches `pattern`, once it is shown. */
export function findWindow(display: string, pattern: string): Promise<string> {
  return until(`a window named ${pattern}`, () => {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], {
      env: { ...process.env, DISPLAY: display },
      encoding: 'utf8',
    });
    return found.stdout.split('\n')[0]?.trim() || null;
  });
}

/** Key presses through XTEST; each answers the epoch milliseconds at which its key went. */
export function startKeyboard(display: string) {
  const proc = spawn('python3', [join(here, 'xkeys.py')], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: proc.stdout });
  const send = async (line: string): Promise<number> => {
    proc.stdin.write(`${line}\n`);
    const answer = await nextLine(lines, `an answer to "${line}"`);
    const match = /^ok ([\d.]+)$/.exec(answer);
    if (!match) throw new Error(`xkeys answered "${answer}"`);
    return Number(match[1]);
  };
  const xdotool = (...args: string[]) =>
    spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
  return {
    /** Gives `window` the keyboard focus and clicks at a point of it, as the learner does. */
    clickInto: (window: string, at: Point) => {
      xdotool('windowfocus', '--sync', window);
      xdotool('mousemove', '--window', window, String(at.x), String(at.y), 'click', '1');
    },
    press: (keysym: string) => send(`key ${keysym}`),
    stop: () => proc.kill(),
  };
}

/** A rectangle of the screen, in pixels. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A rectangle the display server drew, at epoch milliseconds `at`. */
export type Drawn = Rect & { at: number };

/**
 * Everything drawn on `display` from now on, as the display server reports it (DAMAGE), each
 * rectangle stamped with the server's own time: what reached the screen and when, whichever
 * program drew it and however its drawing was split between its processes and threads.
 */
export async function startDrawnRecord(display: string) {
  const proc = spawn('python3', [join(here, 'xdamage.py')], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: proc.stdout });
  // One listener takes the clock, which comes first, and every drawing after it, however many
  // lines arrive together.
  let epochAtZero: number | null = null;
  const drawn: Drawn[] = [];
  lines.on('line', (line) => {
    const [what, ...figures] = line.split(' ');
    if (what === 'clock') {
      epochAtZero = Number(figures[0]);
    } else if (what === 'drawn' && epochAtZero !== null) {
      const [at, x, y, width, height] = figures.map(Number);
      drawn.push({ at: epochAtZero + at, x, y, width, height });
    }
  });
  await until('the display server’s clock', () => {
    if (proc.exitCode !== null) throw new Error(`xdamage ended (${proc.exitCode})`);
    return epochAtZero !== null;
  });
  return { drawn, stop: () => proc.kill() };
}

/** Where `window` lies on its display. */
export function windowRect(display: string, window: string): Rect {
  const found = spawnSync('xdotool', ['getwindowgeometry', '--shell', window], {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
  });
  const value = (name: string) =>
    Number(new RegExp(`^${name}=(\\d+)$`, 'm').exec(found.stdout)?.[1]);
  const rect = { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
  if (Object.values(rect).some(Number.isNaN)) throw new Error(`no geometry for window ${window}`);
  return rect;
}

/** Processes that keep every core the benchmark may use busy, until stopped. */
export function keepBusy(): () => void {
  const spinners: ChildProcess[] = [];
  for (let i = 0; i < availableParallelism(); i++) {
    spinners.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  }
  return () => spinners.forEach((p) => p.kill('SIGKILL'));
}

/**
 * Installed in a page before typing: for every key pressed, the epoch milliseconds at which the
 * page had the key, at which it had handled it (null for a key without input), at which the next
 * frame's work began and at which that frame was drawn (the first task after its rendering
 * update); and what the page did meanwhile that may hold a key
 * up: saves starting and ending, the window's focus moving, and changes to the text's markup
 * beyond a typed key's. Puts the caret at the note's end, where a click into the
 * text leaves it too, and answers a point of the last line to click.
 */
export const PROBE = `(() => {
  const samples = [];
  const events = [];
  window.__typing = samples;
  window.__typingEvents = events;
  const note = (what) => events.push({ at: Date.now(), what });
  let current = null;
  document.addEventListener('keydown', () => {
    const sample = { down: Date.now(), handled: null, frame: 0, paint: 0 };
    current = sample;
    requestAnimationFrame(() => {
      sample.frame = Date.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        sample.paint = Date.now();
        samples.push(sample);
      };
      channel.port2.postMessage(null);
    });
  }, { capture: true });
  // After the last listener of a key's input event and the work it queued: the editor has taken
  // the key by then.
  window.addEventListener('input', () => {
    const sample = current;
    queueMicrotask(() => {
      if (sample && sample.handled === null) sample.handled = Date.now();
    });
  });
  // The save state the status bar shows: saves start and end there.
  let saveState = null;
  const bar = document.querySelector('.statusbar');
  const readSaveState = () => {
    const state = bar.querySelector('[data-status]')?.dataset.status ?? null;
    if (state !== saveState) note('save ' + state);
    saveState = state;
  };
  new MutationObserver(readSaveState).observe(bar, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['data-status'],
  });
  readSaveState();
  window.addEventListener('blur', () => note('window blurred'));
  window.addEventListener('focus', () => note('window focused'));
  const doc = document.querySelector('.tiptap');
  new MutationObserver((records) => {
    if (records.length >= 20) note('markup changed (' + records.length + ' records)');
  }).observe(doc, { subtree: true, childList: true, attributes: true, characterData: true });
  const toEnd = () => {
    const selection = window.getSelection();
    selection.selectAllChildren(doc.lastElementChild);
    selection.collapseToEnd();
  };
  doc.focus();
  toEnd();
  // A click into the text, which gives the page the keyboard, leaves the caret at the end.
  doc.addEventListener('mouseup', () => setTimeout(toEnd), { capture: true });
  doc.lastElementChild.scrollIntoView({ block: 'center' });
  const line = [...window.getSelection().getRangeAt(0).getClientRects()].pop()
    ?? doc.lastElementChild.getBoundingClientRect();
  return { x: Math.round(line.right - 4), y: Math.round(line.top + line.height / 2) };
})()`;

/** A point of the page, in its window, to click into the note's last line. */
export interface Point {
  x: number;
  y: number;
}

export interface Sample {
  down: number;
  handled: number | null;
  frame: number;
  paint: number;
}

/** Something the page did, at epoch milliseconds `at`. */
export interface PageEvent {
  at: number;
  what: string;
}

/** What a page recorded while the keys were typed. */
export interface Recording {
  samples: Sample[];
  events: PageEvent[];
}

/** Finds the note titled `title` through the sidebar's search and opens it in the editor. */
export const OPEN_NOTE = `async (title, paragraphs) => {
  const deadline = Date.now() + 60000;
  let search = null;
  while (!(search = document.querySelector('input.notelist__search'))) {
    if (Date.now() > deadline) throw new Error('no notes list');
    await new Promise((r) => setTimeout(r, 50));
  }
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(search, title);
  search.dispatchEvent(new Event('input', { bubbles: true }));
  for (;;) {
    const row = [...document.querySelectorAll('.notelist__open')].find(
      (r) => r.querySelector('.notelist__name')?.textContent === title,
    );
    if (row) { row.click(); break; }
    if (Date.now() > deadline) throw new Error('the note never showed in the list');
    await new Promise((r) => setTimeout(r, 50));
  }
  for (;;) {
    const doc = document.querySelector('.tiptap');
    if (doc && doc.childElementCount >= paragraphs &&
        document.querySelector('.editor__title')?.value === title) break;
    if (Date.now() > deadline) throw new Error('the note never opened');
    await new Promise((r) => setTimeout(r, 50));
  }
}`;

export interface WindowApp {
  window: string;
  /** The process the window's program and its helpers descend from. */
  root: number;
  /** Where a click puts the caret at the note's end. */
  caret: Point;
  /** Resolves with the page's recording once it has `count` samples. */
  recording(): Promise<Recording>;
  stop(): Promise<void>;
}

/**
 * The real window, signed in to `apiUrl` in a home of its own, showing the note made of `html`
 * with the probe installed. It hands over its samples once `count` keys have been drawn.
 */
export async function startWindow(
  display: string,
  apiUrl: string,
  note: { title: string; html: string; paragraphs: number },
  count: number,
): Promise<WindowApp> {
  const home = mkdtempSync(join(tmpdir(), 'kepra-typing-window-'));
  for (const sub of ['home', 'data', 'state', 'config', 'cache', 'run']) {
    mkdirSync(join(home, sub), { recursive: true, mode: 0o700 });
  }
  const helpers = readFileSync(join(repoRoot, 'tests', 'window', 'page_helpers.js'), 'utf8');
  const script = join(home, 'typing.js');
  writeFileSync(
    script,
    `${helpers}
await signIn();
await post('notes_create', { input: { title: ${JSON.stringify(note.title)},
  contentHtml: ${JSON.stringify(note.html)} } });
await (${OPEN_NOTE})(${JSON.stringify(note.title)}, ${note.paragraphs});
console.log('PAVENDOR_TYPING_READY ' + JSON.stringify(${PROBE}));
await until('every key drawn', () => window.__typing.length >= ${count}, 600000);
return { samples: window.__typing, events: window.__typingEvents };
`,
  );
  // Its own session bus, as the window tests give it, so that nothing outlives the run. The bus
  // does not know the display: a keyring's password prompt started through it would take the
  // keys typed for the window.
  const { DISPLAY: _unused, ...withoutDisplay } = process.env;
  // A session of its own, as Chromium has: where the scheduler groups each session's processes,
  // the two programs then meet the load as equals, and neither shares a group with the spinners.
  const proc = spawn('dbus-run-session', ['--', 'env', `DISPLAY=${display}`, pavendorBinary()], {
    detached: true,
    env: {
      ...withoutDisplay,
      HOME: join(home, 'home'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      KEPRA_API_URL: apiUrl,
      PAVENDOR_TEST_SCRIPT: script,
      ASAN_OPTIONS: 'detect_leaks=0',
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      GDK_BACKEND: 'x11',
      no_proxy: '127.0.0.1,localhost',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = createInterface({ input: proc.stdout! });
  const err = createInterface({ input: proc.stderr! });
  let ready: Point | null = null;
  let result: string | null = null;
  const log: string[] = [];
  // The window's error output, each line after the epoch milliseconds it came at, to line up what
  // its processes report there (JavaScriptCore's JSC_logGC=1, say) with the keys' times.
  const windowLog = process.env.PAVENDOR_BENCH_WINDOW_LOG;
  err.on('line', (line) => {
    log.push(line);
    if (windowLog) appendFileSync(windowLog, `${Date.now()} ${line}\n`);
    const point = /PAVENDOR_TYPING_READY (.*)$/.exec(line);
    if (point) ready = JSON.parse(point[1]) as Point;
  });
  out.on('line', (line) => {
    if (line.startsWith('PAVENDOR_TEST_RESULT '))
      result = line.slice('PAVENDOR_TEST_RESULT '.length);
  });
  // The program and its helpers, wherever their session bus put them, stop with the run.
  const stop = async () => {
    const family = [proc.pid!, ...descendants(proc.pid!)];
    for (const pid of family.slice(1)) signal(pid, 'SIGTERM');
    await Promise.race([new Promise((resolve) => proc.once('exit', resolve)), sleep(5000)]);
    for (const pid of family) signal(pid, 'SIGKILL');
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const window = await findWindow(display, '^Kepra$');
    // The left half of the display; Chromium takes the right half.
    spawnSync('xdotool', ['windowmove', '--sync', window, '0', '0'], {
      env: { ...process.env, DISPLAY: display },
    });
    const caret = await until('the note open in the window', () => ready, 180_000);
    return {
      window,
      root: proc.pid!,
      caret,
      recording: async () => {
        const text = await until('the window’s samples', () => result, 120_000);
        const parsed = JSON.parse(text) as Partial<Recording> & { hookError?: string };
        if (!parsed.samples || !parsed.events) throw new Error(`the page failed: ${text}`);
        return { samples: parsed.samples, events: parsed.events };
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw new Error(`${String(error)}\n${log.slice(-30).join('\n')}`, { cause: error });
  }
}

export interface ChromiumApp {
  window: string;
  caret(): Promise<Point>;
  page: Page;
  recording(count: number): Promise<Recording>;
  stop(): Promise<void>;
}

/** Chromium with a window on `display`, showing the same note from `pavendor --serve`. */
export async function startChromium(display: string, url: string): Promise<ChromiumApp> {
  const profile = mkdtempSync(join(tmpdir(), 'kepra-typing-chromium-'));
  const browser: Browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: false,
    env: { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: profile },
    args: [...CHROMIUM_SWITCHES, '--window-position=1300,0', '--window-size=1280,840'],
  });
  const context = await browser.newContext({ viewport: null });
  const page = await context.newPage();
  await page.goto(url);
  const title = `pavendor-typing-${process.pid}`;
  await page.evaluate((name) => (document.title = name), title);
  const window = await findWindow(display, title);
  return {
    window,
    page,
    caret: () => page.evaluate(PROBE) as Promise<Point>,
    recording: async (count) => {
      await page.waitForFunction(
        (n) => ((window as unknown as { __typing?: unknown[] }).__typing?.length ?? 0) >= n,
        count,
        { timeout: 120_000, polling: 200 },
      );
      return page.evaluate(() => {
        const probe = window as unknown as { __typing: Sample[]; __typingEvents: PageEvent[] };
        return { samples: probe.__typing, events: probe.__typingEvents };
      });
    },
    stop: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
