import { DEFAULT_RATES } from './timeFormat';

/** The video site's embedded player; messages from any other origin are never read. */
export const PLAYER_ORIGIN = 'https://www.youtube.com';

export const HANDSHAKE_INTERVAL_MS = 500;
export const READY_TIMEOUT_MS = 15_000;
const REPORT_STEP = 2;
const MAX_RATE = 4;

const HANDSHAKE = JSON.stringify({ event: 'listening', id: 'pavendor-player', channel: 'widget' });

export function playerCommand(func: string, args: unknown[] = []): string {
  return JSON.stringify({ event: 'command', func, args });
}

/** The frame's address; `pageOrigin` is added when the page has a real one. */
export function playerFrameUrl(id: string, start: number, pageOrigin: string): string {
  const query = new URLSearchParams({
    enablejsapi: '1',
    playsinline: '1',
    start: String(Math.floor(start)),
    rel: '0',
  });
  if (pageOrigin !== '' && pageOrigin !== 'null') {
    query.set('origin', pageOrigin);
    query.set('widget_referrer', pageOrigin);
  }
  return `${PLAYER_ORIGIN}/embed/${encodeURIComponent(id)}?${query.toString()}`;
}

export interface VideoSnapshot {
  ready: boolean;
  failed: boolean;
  playing: boolean;
  rate: number;
  rates: readonly number[];
  position: number;
  a: number | null;
  b: number | null;
  loop: boolean;
}

export interface PlayerLink {
  /** Posts a text to the player frame. */
  post: (message: string) => void;
  /** Receives the playing position to keep. */
  report: (seconds: number) => void;
}

const unlinked: PlayerLink = { post: () => {}, report: () => {} };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** A message of the player as an object; null for text that is not JSON or for non-objects. */
export function readPlayerMessage(data: unknown): Record<string, unknown> | null {
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      return null;
    }
  }
  return isRecord(data) ? data : null;
}

/**
 * The embedded player's state and its side of the message protocol. The component feeds it the
 * messages that passed the origin and source checks and draws its snapshots.
 */
export class VideoController {
  private state: VideoSnapshot;
  private lastReported: number;
  private link: PlayerLink = unlinked;
  private readonly listeners = new Set<() => void>();
  private handshake: ReturnType<typeof setInterval> | null = null;
  private readyTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(start: number) {
    this.state = {
      ready: false,
      failed: false,
      playing: false,
      rate: 1,
      rates: DEFAULT_RATES,
      position: start,
      a: null,
      b: null,
      loop: false,
    };
    this.lastReported = start;
  }

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getSnapshot = () => this.state;

  private set(patch: Partial<VideoSnapshot>) {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private get usable() {
    return this.state.ready && !this.state.failed;
  }

  /**
   * Connects the frame and knocks until the player answers; fails the player if it has not
   * after 15 seconds.
   */
  start(link: PlayerLink) {
    this.stop();
    this.link = link;
    this.link.post(HANDSHAKE);
    this.handshake = setInterval(() => this.link.post(HANDSHAKE), HANDSHAKE_INTERVAL_MS);
    this.readyTimer = setTimeout(() => {
      this.readyTimer = null;
      if (!this.state.ready) this.set({ failed: true });
    }, READY_TIMEOUT_MS);
  }

  stop() {
    this.link = unlinked;
    this.stopKnocking();
  }

  private stopKnocking() {
    if (this.handshake !== null) clearInterval(this.handshake);
    if (this.readyTimer !== null) clearTimeout(this.readyTimer);
    this.handshake = null;
    this.readyTimer = null;
  }

  receive(data: unknown) {
    const message = readPlayerMessage(data);
    if (!message) return;
    switch (message.event) {
      case 'onReady':
        this.stopKnocking();
        this.set({ ready: true, failed: false });
        this.link.post(playerCommand('addEventListener', ['onStateChange']));
        this.link.post(playerCommand('addEventListener', ['onError']));
        return;
      case 'onError':
        this.set({ failed: true });
        return;
      case 'onStateChange':
        if (isNumber(message.info)) this.set({ playing: message.info === 1 });
        return;
      case 'infoDelivery':
      case 'initialDelivery':
        if (isRecord(message.info)) this.deliver(message.info);
        return;
    }
  }

  private deliver(info: Record<string, unknown>) {
    const patch: Partial<VideoSnapshot> = {};
    if (isNumber(info.playerState)) patch.playing = info.playerState === 1;
    if (isNumber(info.playbackRate)) patch.rate = info.playbackRate;
    if (Array.isArray(info.availablePlaybackRates)) {
      const rates = info.availablePlaybackRates.filter(
        (r): r is number => isNumber(r) && r > 0 && r <= MAX_RATE,
      );
      if (rates.length > 0) patch.rates = rates;
    }
    if (isNumber(info.currentTime) && info.currentTime >= 0) {
      let position = info.currentTime;
      const { a, b, loop } = this.state;
      if (loop && a !== null && b !== null && b > a && position >= b) {
        this.link.post(playerCommand('seekTo', [a, true]));
        position = a;
      }
      patch.position = position;
      if (Math.abs(position - this.lastReported) >= REPORT_STEP) this.report(position);
    }
    this.set(patch);
  }

  private report(seconds: number) {
    this.lastReported = seconds;
    this.link.report(seconds);
  }

  seekTo(seconds: number) {
    if (!this.usable) return;
    const target = Math.max(0, seconds);
    this.link.post(playerCommand('seekTo', [target, true]));
    this.set({ position: target });
    this.report(target);
  }

  seekBy(delta: number) {
    this.seekTo(this.state.position + delta);
  }

  toggle() {
    if (!this.usable) return;
    this.link.post(playerCommand(this.state.playing ? 'pauseVideo' : 'playVideo'));
  }

  setRate(rate: number) {
    if (!this.usable) return;
    this.link.post(playerCommand('setPlaybackRate', [rate]));
  }

  /** Sets A at the current position, or jumps to it once it is set. */
  pressA() {
    if (!this.usable) return;
    if (this.state.a !== null) this.seekTo(this.state.a);
    else this.set({ a: this.state.position });
  }

  /** Sets B (turning the loop on when it follows A), or jumps to it once it is set. */
  pressB() {
    if (!this.usable) return;
    const { a, b, position } = this.state;
    if (b !== null) {
      this.seekTo(b);
      return;
    }
    this.set(a !== null && position > a ? { b: position, loop: true } : { b: position });
  }

  toggleLoop() {
    if (!this.usable || this.state.a === null || this.state.b === null) return;
    this.set({ loop: !this.state.loop });
  }

  clearLoop() {
    this.set({ a: null, b: null, loop: false });
  }
}
