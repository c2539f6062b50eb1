// Loopback stand-ins for the AI service: its `generateContent` (called by the back end for the
// end-of-session assessment) as a real HTTP server, and its live voice socket (opened by the page)
// played through Playwright's WebSocket routing. Nothing reaches the public service.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import type { Page, WebSocketRoute } from 'playwright-core';

export interface GeminiRequest {
  model: string;
  key: string | undefined;
  /** Which of the back end's prompts asked: the assessment or the error extraction. */
  kind: 'examiner' | 'extraction' | 'other';
  body: unknown;
}

export interface GeminiReply {
  status: number;
  body: unknown;
}

export interface FakeGemini {
  /** Base address for `PAVENDOR_SERVICE_URLS` (`gemini=<url>`). */
  url: string;
  requests: GeminiRequest[];
  /** Answers the examiner; null leaves the request hanging. */
  examiner: (() => GeminiReply) | null;
  close(): Promise<void>;
}

/** A `generateContent` answer whose text is `value` as JSON. */
export function candidate(value: unknown): GeminiReply {
  return {
    status: 200,
    body: {
      candidates: [
        {
          content: { role: 'model', parts: [{ text: JSON.stringify(value) }] },
          finishReason: 'STOP',
        },
      ],
    },
  };
}

export async function startFakeGemini(): Promise<FakeGemini> {
  const sockets = new Set<Socket>();
  const fake: FakeGemini = {
    url: '',
    requests: [],
    examiner: () =>
      candidate({ summary: 'Fine.', strengths: '', improvements: '', vocabulary_suggestions: [] }),
    close: async () => {},
  };
  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const match = /^\/v1beta\/models\/([^/:]+):generateContent$/.exec(req.url ?? '');
      let body: unknown = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString());
      } catch {
        // Recorded as sent.
      }
      const text = JSON.stringify(body);
      const kind = text.includes('speaking examiner')
        ? 'examiner'
        : text.includes('list the STUDENT')
          ? 'extraction'
          : 'other';
      const key = req.headers['x-goog-api-key'];
      fake.requests.push({
        model: match?.[1] ?? '',
        key: typeof key === 'string' ? key : undefined,
        kind,
        body,
      });
      let reply: GeminiReply | null = { status: 404, body: { error: { code: 404 } } };
      if (match && req.method === 'POST') {
        if (kind === 'examiner') reply = fake.examiner ? fake.examiner() : null;
        else if (kind === 'extraction') reply = candidate({ errors: [] });
      }
      if (!reply) return; // left hanging
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply.body));
    });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  fake.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  fake.close = () =>
    new Promise<void>((ok) => {
      for (const socket of sockets) socket.destroy();
      server.close(() => ok());
    });
  return fake;
}

/** A loopback port with nothing listening: the live socket's address, which routing answers. */
export async function unusedPort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((ok) => server.close(() => ok()));
  return port;
}

export interface LiveCall {
  url: string;
  /** Every frame the page sent, parsed. */
  received: Array<Record<string, unknown>>;
  send(message: unknown): void;
  /** Sends PCM as a binary frame holding a model turn. */
  sendAudio(samples: number, value?: number): void;
  close(): void;
}

export interface FakeLive {
  calls: LiveCall[];
  /** Runs for each new call; the default confirms the setup at once. */
  onCall: (call: LiveCall) => void;
  /** Runs for each frame the page sends. */
  onMessage: (call: LiveCall, message: Record<string, unknown>) => void;
}

/** 16-bit PCM samples of a quiet tone, as base64. */
export function tone(samples: number, value = 2000): string {
  const bytes = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) {
    bytes.writeInt16LE(Math.round(value * Math.sin((2 * Math.PI * 330 * i) / 24000)), i * 2);
  }
  return bytes.toString('base64');
}

/** Plays the live service for every socket the page opens to the live path. */
export async function routeLive(page: Page): Promise<FakeLive> {
  const live: FakeLive = {
    calls: [],
    onCall: (call) => call.send({ setupComplete: {} }),
    onMessage: () => {},
  };
  await page.routeWebSocket(/\/ws\/google\.ai\.generativelanguage\./, (ws: WebSocketRoute) => {
    const call: LiveCall = {
      url: ws.url(),
      received: [],
      send: (message) => ws.send(JSON.stringify(message)),
      sendAudio: (samples, value) =>
        ws.send(
          Buffer.from(
            JSON.stringify({
              serverContent: {
                modelTurn: {
                  parts: [
                    {
                      inlineData: { mimeType: 'audio/pcm;rate=24000', data: tone(samples, value) },
                    },
                  ],
                },
              },
            }),
          ),
        ),
      close: () => void ws.close(),
    };
    live.calls.push(call);
    let first = true;
    ws.onMessage((message) => {
      const parsed = JSON.parse(
        typeof message === 'string' ? message : message.toString(),
      ) as Record<string, unknown>;
      call.received.push(parsed);
      if (first && 'setup' in parsed) {
        first = false;
        live.onCall(call);
      }
      live.onMessage(call, parsed);
    });
  });
  return live;
}
