import { vi } from 'vitest';

// Stand-ins for the page's socket, audio contexts and microphone, installed as globals, with
// handles that let a test play the service and the sound card.

export class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static all: FakeSocket[] = [];

  readonly url: string;
  readyState = FakeSocket.CONNECTING;
  binaryType = 'blob';
  sent: string[] = [];
  closed = false;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;

  constructor(url: string) {
    this.url = url;
    FakeSocket.all.push(this);
  }

  send(data: string): void {
    if (this.readyState !== FakeSocket.OPEN) throw new Error('send on a socket that is not open');
    this.sent.push(data);
  }

  close(): void {
    this.closed = true;
    this.readyState = FakeSocket.CLOSED;
  }

  /** The sent frames as JSON, optionally only those with a top-level key. */
  messages(key?: string): Array<Record<string, unknown>> {
    return this.sent
      .map((text) => JSON.parse(text) as Record<string, unknown>)
      .filter((m) => key === undefined || key in m);
  }

  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.(new Event('open'));
  }

  receive(data: unknown): void {
    const raw =
      typeof data === 'string' ||
      data instanceof Blob ||
      Object.prototype.toString.call(data) === '[object ArrayBuffer]';
    this.onmessage?.({ data: raw ? data : JSON.stringify(data) } as MessageEvent);
  }

  fail(): void {
    this.onerror?.(new Event('error'));
  }

  end(): void {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({} as CloseEvent);
  }
}

export class FakeBufferSource {
  buffer: { length: number; sampleRate: number; samples: Float32Array } | null = null;
  startedAt: number | null = null;
  stopped = false;
  onended: (() => void) | null = null;
  connect(): void {}
  start(when: number): void {
    this.startedAt = when;
  }
  stop(): void {
    this.stopped = true;
  }
  /** The sound card finished playing it. */
  finish(): void {
    this.onended?.();
  }
}

export class FakeProcessor {
  readonly bufferSize: number;
  onaudioprocess:
    ((event: { inputBuffer: { getChannelData(i: number): Float32Array } }) => void) | null = null;
  connected = false;
  constructor(bufferSize: number) {
    this.bufferSize = bufferSize;
  }
  connect(): void {
    this.connected = true;
  }
  disconnect(): void {
    this.connected = false;
  }
  /** One captured block arrives. */
  deliver(samples: Float32Array): void {
    this.onaudioprocess?.({ inputBuffer: { getChannelData: () => samples } });
  }
}

export class FakeAudioContext {
  static all: FakeAudioContext[] = [];
  static defaultRate = 48000;
  readonly sampleRate: number;
  currentTime = 0;
  state: 'running' | 'closed' = 'running';
  readonly destination = {};
  sources: FakeBufferSource[] = [];
  processors: FakeProcessor[] = [];
  constructor(options?: { sampleRate?: number }) {
    this.sampleRate = options?.sampleRate ?? FakeAudioContext.defaultRate;
    FakeAudioContext.all.push(this);
  }
  createBuffer(channels: number, length: number, sampleRate: number) {
    const samples = new Float32Array(length);
    return {
      length,
      sampleRate,
      numberOfChannels: channels,
      duration: length / sampleRate,
      samples,
      getChannelData: () => samples,
    };
  }
  createBufferSource(): FakeBufferSource {
    const source = new FakeBufferSource();
    this.sources.push(source);
    return source;
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  createScriptProcessor(bufferSize: number): FakeProcessor {
    const processor = new FakeProcessor(bufferSize);
    this.processors.push(processor);
    return processor;
  }
  close(): Promise<void> {
    this.state = 'closed';
    return Promise.resolve();
  }
}

export interface FakeMicrophone {
  constraints: MediaStreamConstraints[];
  tracksStopped: () => number;
  refuse: boolean;
  devices: Array<{ kind: string; deviceId: string; label: string }>;
}

/** Installs the fakes as globals; `vi.unstubAllGlobals` (the test config's default) removes them. */
export function installLiveFakes(): FakeMicrophone {
  FakeSocket.all = [];
  FakeAudioContext.all = [];
  FakeAudioContext.defaultRate = 48000;
  let stopped = 0;
  const mic: FakeMicrophone = {
    constraints: [],
    tracksStopped: () => stopped,
    refuse: false,
    devices: [],
  };
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: {
      getUserMedia: async (constraints: MediaStreamConstraints) => {
        mic.constraints.push(constraints);
        if (mic.refuse) throw new DOMException('denied', 'NotAllowedError');
        return {
          getTracks: () => [
            {
              stop: () => {
                stopped += 1;
              },
            },
          ],
        };
      },
      enumerateDevices: async () => mic.devices,
    },
  });
  return mic;
}

/** 16-bit little-endian PCM of `count` samples as base64. */
export function pcmBase64(count: number, value = 1000): string {
  const bytes = new Uint8Array(count * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < count; i++) view.setInt16(i * 2, value, true);
  return btoa(String.fromCharCode(...bytes));
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
