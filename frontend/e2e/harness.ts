// End-to-end harness: the real back end in serve mode, a fake of the maker's account service on
// loopback, and Debian's Chromium driven by playwright-core. No browser is ever downloaded.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  chromium,
  type Browser as ChromiumBrowser,
  type BrowserContext,
  type Page,
} from 'playwright-core';
import { attachFakePartner, type FakePartner } from './fakePartner';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const artifactsDir = join(repoRoot, 'test-artifacts');

/** A JWT-shaped token whose payload names the account: "x.<base64url({sub})>.y". */
export function fakeToken(sub: string): string {
  return `x.${Buffer.from(JSON.stringify({ sub })).toString('base64url')}.y`;
}

/** The account id inside a token made by {@link fakeToken}, or null. */
export function subOf(token: string): string | null {
  try {
    const payload = JSON.parse(Buffer.from(token.split('.')[1] ?? '', 'base64url').toString());
    return typeof payload.sub === 'string' ? payload.sub : null;
  } catch {
    return null;
  }
}

export interface MakerRequest {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: unknown;
}
export interface MakerReply {
  status: number;
  body?: unknown;
  /** Milliseconds to wait before answering. */
  delayMs?: number;
}
export type MakerHandler = (request: MakerRequest) => MakerReply | Promise<MakerReply>;
export type MakerRoute =
  'login' | 'register' | 'me' | 'google' | 'contribute' | 'enrich' | 'partnerTicket';

/** A fake's answer held until the test opens the gate, so a test orders events itself. */
export interface Gate {
  /** Resolves once `open()` has been called. */
  readonly opened: Promise<void>;
  open(): void;
}

export function gate(): Gate {
  let open = () => {};
  const opened = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { opened, open };
}

export interface FakeMaker {
  url: string;
  /** Every request received, oldest first. */
  requests: MakerRequest[];
  /** Replaces the handler of one route (the others keep theirs). */
  on(route: MakerRoute, handler: MakerHandler): void;
  /** The partner-call server at /ws/partner on the same port. */
  partner: FakePartner;
  close(): Promise<void>;
}

/** The accounts the default handlers know: e-mail -> {id, displayName}. */
export const defaultAccounts: Record<string, { id: string; displayName: string }> = {
  'ada@example.com': { id: 'user-ada', displayName: 'Ada' },
};

function defaultHandlers(partner: FakePartner): Record<MakerRoute, MakerHandler> {
  const tokenFor = (email: string) => fakeToken(defaultAccounts[email]?.id ?? `user-${email}`);
  return {
    login: ({ body }) => {
      const { email } = body as { email?: string };
      return email && defaultAccounts[email]
        ? { status: 200, body: { access_token: tokenFor(email) } }
        : { status: 401, body: { detail: 'bad credentials' } };
    },
    register: ({ body }) => {
      const { email } = body as { email?: string };
      if (!email) return { status: 422, body: {} };
      if (defaultAccounts[email]) return { status: 409, body: {} };
      return { status: 200, body: { access_token: tokenFor(email) } };
    },
    me: ({ headers }) => {
      const token = String(headers.authorization ?? '').replace(/^Bearer /, '');
      const sub = subOf(token);
      if (!sub) return { status: 401, body: {} };
      const entry = Object.entries(defaultAccounts).find(([, a]) => a.id === sub);
      const email = entry ? entry[0] : `${sub.replace(/^user-/, '')}`;
      return {
        status: 200,
        body: { id: sub, email, profile: { display_name: entry?.[1].displayName ?? '' } },
      };
    },
    google: () => ({ status: 401, body: {} }),
    // The community word service: every sense counts as new.
    contribute: ({ body }) => {
      const { senses } = body as { senses?: unknown[] };
      return { status: 200, body: { accepted: senses?.length ?? 0, duplicates: 0 } };
    },
    // The community's senses of a looked-up word: none shared yet.
    enrich: () => ({ status: 200, body: { entries: {} } }),
    // A one-time ticket for the partner server, for any token that names an account.
    partnerTicket: ({ headers }) => {
      const sub = subOf(String(headers.authorization ?? '').replace(/^Bearer /, ''));
      if (!sub) return { status: 401, body: {} };
      const account = Object.values(defaultAccounts).find((a) => a.id === sub);
      return { status: 200, body: { ticket: partner.issue(sub, account?.displayName ?? sub) } };
    },
  };
}

const ROUTES: Record<string, MakerRoute> = {
  'POST /auth/login': 'login',
  'POST /auth/register': 'register',
  'GET /auth/me': 'me',
  'POST /auth/google': 'google',
  'POST /vocab/contribute': 'contribute',
  'POST /vocab/enrich': 'enrich',
  'POST /partner/ticket': 'partnerTicket',
};

export async function startFakeMaker(): Promise<FakeMaker> {
  const requests: MakerRequest[] = [];
  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      void (async () => {
        const path = new URL(req.url ?? '/', 'http://x').pathname;
        const text = Buffer.concat(chunks).toString('utf8');
        let body: unknown = text;
        try {
          body = text ? JSON.parse(text) : null;
        } catch {
          // Kept as text.
        }
        const request: MakerRequest = {
          method: req.method ?? '',
          path,
          headers: req.headers,
          body,
        };
        requests.push(request);
        const route = ROUTES[`${request.method} ${path}`];
        const reply: MakerReply = route
          ? await handlers[route](request)
          : { status: 404, body: { detail: 'not found' } };
        if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
        res.writeHead(reply.status, { 'Content-Type': 'application/json' });
        res.end(reply.body === undefined ? '' : JSON.stringify(reply.body));
      })();
    });
  });
  const partner = attachFakePartner(server);
  const handlers = defaultHandlers(partner);
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('fake maker has no port');
  return {
    url: `http://127.0.0.1:${address.port}`,
    requests,
    on(route, handler) {
      handlers[route] = handler;
    },
    partner,
    close: async () => {
      await partner.close();
      await new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      });
    },
  };
}

export interface ServiceRequest {
  method: string;
  /** Without the query, percent-decoded. */
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage['headers'];
  /** The word of a dictionary page, or the `q` of a translation request. */
  word: string;
}
export type ServiceHandler = (request: ServiceRequest) => MakerReply | Promise<MakerReply>;
export type ServiceRoute = 'freeDictionary' | 'wiktionary' | 'myMemory' | 'googleTranslate';

/** Fakes of the public dictionary and translation services, on one loopback port. */
export interface FakeServices {
  url: string;
  /** Every request received, oldest first. */
  requests: ServiceRequest[];
  /** Replaces the handler of one route (the others keep theirs). */
  on(route: ServiceRoute, handler: ServiceHandler): void;
  /** The PAVENDOR_SERVICE_URLS value that sends every public service here. */
  overrides: string;
  close(): Promise<void>;
}

const SERVICE_PREFIXES: [string, ServiceRoute][] = [
  ['/api/v2/entries/en/', 'freeDictionary'],
  ['/api/rest_v1/page/definition/', 'wiktionary'],
  ['/get', 'myMemory'],
  ['/translate_a/single', 'googleTranslate'],
];

/** The names of the back end's service table that these fakes stand in for. */
const SERVICE_NAMES = [
  'free-dictionary',
  'wiktionary',
  'wiktionary-site',
  'mymemory',
  'google-translate',
];

export async function startFakeServices(): Promise<FakeServices> {
  // Nothing is known until a test scripts it.
  const handlers: Record<ServiceRoute, ServiceHandler> = {
    freeDictionary: () => ({ status: 404, body: { title: 'No Definitions Found' } }),
    wiktionary: () => ({ status: 404, body: {} }),
    myMemory: () => ({ status: 404, body: {} }),
    googleTranslate: () => ({ status: 404, body: {} }),
  };
  const requests: ServiceRequest[] = [];
  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    void (async () => {
      const url = new URL(req.url ?? '/', 'http://x');
      const path = decodeURIComponent(url.pathname);
      const match = SERVICE_PREFIXES.find(([prefix, route]) =>
        route === 'freeDictionary' || route === 'wiktionary'
          ? path.startsWith(prefix)
          : path === prefix,
      );
      const request: ServiceRequest = {
        method: req.method ?? '',
        path,
        query: url.searchParams,
        headers: req.headers,
        word: match?.[0].endsWith('/')
          ? path.slice(match[0].length)
          : (url.searchParams.get('q') ?? ''),
      };
      requests.push(request);
      const reply: MakerReply =
        match && req.method === 'GET'
          ? await handlers[match[1]](request)
          : { status: 404, body: { detail: 'not found' } };
      if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(reply.body === undefined ? '' : JSON.stringify(reply.body));
    })();
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('fake services have no port');
  const url = `http://127.0.0.1:${address.port}`;
  return {
    url,
    requests,
    on(route, handler) {
      handlers[route] = handler;
    },
    overrides: SERVICE_NAMES.map((name) => `${name}=${url}`).join(','),
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** The back-end binary: $PAVENDOR_BIN, else the first of the usual build folders that has one. */
export function pavendorBinary(): string {
  const fromEnv = process.env.PAVENDOR_BIN;
  if (fromEnv) return resolve(fromEnv);
  const candidates = ['build-asan', 'build-lead'].map((d) => join(repoRoot, d, 'pavendor'));
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`no pavendor binary; set PAVENDOR_BIN (looked at ${candidates})`);
  return found;
}

export interface Backend {
  /** The page address with its session token. */
  url: string;
  /** The temporary home of this run (data, state and config folders live inside). */
  home: string;
  proc: ChildProcessWithoutNullStreams;
  /** Everything the back end wrote to stderr so far. */
  stderr(): string;
  stop(): Promise<void>;
}

/**
 * Starts `pavendor --serve` against `apiUrl`; `home` reuses a folder of an earlier run, `env` adds
 * variables (such as PAVENDOR_SERVICE_URLS).
 */
export async function startBackend(
  apiUrl: string,
  home?: string,
  env: NodeJS.ProcessEnv = {},
): Promise<Backend> {
  const dir = home ?? mkdtempSync(join(tmpdir(), 'kepra-e2e-'));
  const fullEnv: NodeJS.ProcessEnv = {
    ...process.env,
    ...env,
    HOME: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_STATE_HOME: join(dir, 'state'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'),
    KEPRA_API_URL: apiUrl,
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
  };
  for (const sub of ['data', 'state', 'config', 'cache'])
    mkdirSync(join(dir, sub), { recursive: true });
  const proc = spawn(pavendorBinary(), ['--serve'], {
    env: fullEnv,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let errText = '';
  proc.stderr.on('data', (c: Buffer) => (errText += c.toString()));
  const url = await new Promise<string>((ok, fail) => {
    // A sanitizer build on a busy machine may take many seconds; one that never answers is
    // stopped, so that no program outlives its test.
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      fail(new Error(`pavendor did not start:\n${errText}`));
    }, 90_000);
    const lines = createInterface({ input: proc.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(line.trim());
      if (match?.[1]) ok(match[1]);
      else {
        proc.kill('SIGKILL');
        fail(new Error(`unexpected first line: ${line}`));
      }
    });
    proc.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`pavendor exited with ${code}:\n${errText}`));
    });
  });
  return {
    url,
    home: dir,
    proc,
    stderr: () => errText,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise((ok) => proc.once('exit', ok));
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

export const CHROMIUM = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';

export interface Browser {
  context: BrowserContext;
  page: Page;
  close(): Promise<void>;
}

/** The switches every Chromium of the tests starts with. */
export const CHROMIUM_SWITCHES = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// One Chromium per test file, started at the first test that needs it: each test gets a fresh
// context of its own (storage, cookies and permissions start empty), without paying a browser's
// start-up each time. Chromium exits with the test file's process.
let sharedChromium: Promise<ChromiumBrowser> | null = null;

function chromiumForThisFile(): Promise<ChromiumBrowser> {
  if (!sharedChromium) {
    if (!process.env.XDG_CONFIG_HOME) {
      const config = mkdtempSync(join(tmpdir(), 'kepra-chromium-config-'));
      process.env.XDG_CONFIG_HOME = config;
      process.once('exit', () => rmSync(config, { recursive: true, force: true }));
    }
    sharedChromium = chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_SWITCHES,
    });
    sharedChromium.catch(() => {
      sharedChromium = null;
    });
  }
  return sharedChromium;
}

export async function launchBrowser(
  options: {
    width?: number;
    height?: number;
    colorScheme?: 'light' | 'dark';
    /** More Chromium switches, e.g. a fake microphone: such a browser is started for the test alone. */
    args?: string[];
  } = {},
): Promise<Browser> {
  const viewport = { width: options.width ?? 1280, height: options.height ?? 800 };
  const colorScheme = options.colorScheme ?? 'light';
  if (!options.args?.length) {
    const context = await (await chromiumForThisFile()).newContext({ viewport, colorScheme });
    const page = await context.newPage();
    return {
      context,
      page,
      async close() {
        await context.close();
      },
    };
  }
  const profile = mkdtempSync(join(tmpdir(), 'kepra-chromium-'));
  process.env.XDG_CONFIG_HOME ??= profile;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport,
    colorScheme,
    args: [...CHROMIUM_SWITCHES, ...options.args],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface IpcRecord {
  command: string;
  startedAt: number;
  endedAt: number | null;
  status: number | null;
}

/** Records every `/ipc/<command>` request the page makes, in the order they were sent. */
export function recordIpc(page: Page): IpcRecord[] {
  const records: IpcRecord[] = [];
  const byRequest = new Map<unknown, IpcRecord>();
  page.on('request', (request) => {
    const match = /\/ipc\/([^/?]+)/.exec(new URL(request.url()).pathname);
    if (!match?.[1]) return;
    const record: IpcRecord = {
      command: decodeURIComponent(match[1]),
      startedAt: performance.now(),
      endedAt: null,
      status: null,
    };
    records.push(record);
    byRequest.set(request, record);
  });
  // The record shows its end only once its status is known too, so a test that waits for the
  // end never reads a status the response has not yet been asked for.
  const finish = (request: import('playwright-core').Request) => {
    const record = byRequest.get(request);
    if (!record) return;
    const endedAt = performance.now();
    void request
      .response()
      .then(
        (r) => r?.status() ?? null,
        () => null,
      )
      .then((status) => {
        record.status = status;
        record.endedAt = endedAt;
      });
  };
  page.on('requestfinished', finish);
  page.on('requestfailed', finish);
  return records;
}

/** Saves a screenshot under test-artifacts/ and returns its path. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

/** Everything one test needs: fake maker, back end and browser, torn down by `close`. */
export interface World {
  maker: FakeMaker;
  /** The public dictionaries and translation services, which the back end is pointed at. */
  services: FakeServices;
  backend: Backend;
  browser: Browser;
  page: Page;
  ipc: IpcRecord[];
  /** Console lines of the page ("error: ...", "warning: ..."). */
  console: string[];
  close(): Promise<void>;
}

export async function startWorld(
  options: {
    width?: number;
    height?: number;
    colorScheme?: 'light' | 'dark';
    open?: boolean;
    args?: string[];
  } = {},
): Promise<World> {
  const maker = await startFakeMaker();
  const services = await startFakeServices();
  // A test's own PAVENDOR_SERVICE_URLS comes last, so its pairs win over the harness's fakes.
  const backend = await startBackend(maker.url, undefined, {
    PAVENDOR_SERVICE_URLS: [services.overrides, process.env.PAVENDOR_SERVICE_URLS ?? '']
      .join(' ')
      .trim(),
  });
  const browser = await launchBrowser(options);
  const { page } = browser;
  const ipc = recordIpc(page);
  const consoleLines: string[] = [];
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  if (options.open !== false) await page.goto(backend.url);
  return {
    maker,
    services,
    backend,
    browser,
    page,
    ipc,
    console: consoleLines,
    async close() {
      await browser.close().catch(() => {});
      await backend.stop();
      await maker.close();
      await services.close();
      rmSync(backend.home, { recursive: true, force: true });
    },
  };
}
