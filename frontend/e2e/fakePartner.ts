// The maker's partner-call server, faked on the fake maker's own port: one-time tickets, a lobby
// per topic and level, pairing, and relaying of audio frames and chat between two learners.
import { randomBytes } from 'node:crypto';
import type { IncomingMessage, Server } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type RawData, type WebSocket } from 'ws';

export const PARTNER_PATH = '/ws/partner';

interface Learner {
  /** The account id the ticket was issued to; doubles as the id peers see. */
  id: string;
  name: string;
  socket: WebSocket;
  lobby: string | null;
  level: string;
  blocked: Set<string>;
  /** The learner this one is calling, or is called by. */
  invitee: Learner | null;
  inviter: Learner | null;
  peer: Learner | null;
}

export interface FakePartner {
  /** Issues a one-time ticket for the account `sub`, shown to peers as `name`. */
  issue(sub: string, name: string): string;
  /** Binary frames relayed, by the sending account id. */
  relayed: Map<string, number>;
  /** Every JSON message received, with the sender's account id, oldest first. */
  received: Array<{ from: string; message: Record<string, unknown> }>;
  /** Upgrades refused because the ticket was unknown or used. */
  refused: number;
  /** Account ids connected right now. */
  connected(): string[];
  /** Sends a JSON message to a connected account. */
  send(sub: string, message: Record<string, unknown>): void;
  /** Closes an account's socket with a code (4401: the sign-in is no longer accepted). */
  drop(sub: string, code: number): void;
  close(): Promise<void>;
}

export function attachFakePartner(http: Server): FakePartner {
  const tickets = new Map<string, { sub: string; name: string }>();
  const learners = new Map<string, Learner>();
  const relayed = new Map<string, number>();
  const received: FakePartner['received'] = [];
  const wss = new WebSocketServer({ noServer: true });
  const state = { refused: 0 };

  const post = (learner: Learner | null, message: Record<string, unknown>) => {
    if (learner && learner.socket.readyState === learner.socket.OPEN) {
      learner.socket.send(JSON.stringify(message));
    }
  };
  const card = (l: Learner) => ({ id: l.id, name: l.name, level: l.level });
  const busy = (l: Learner) => l.peer !== null || l.invitee !== null || l.inviter !== null;

  const announce = (lobby: string | null) => {
    if (lobby === null) return;
    const members = [...learners.values()].filter((l) => l.lobby === lobby);
    for (const member of members) {
      const peers = members
        .filter((o) => o !== member && !member.blocked.has(o.id) && !o.blocked.has(member.id))
        .map((o) => ({ ...card(o), busy: busy(o) }));
      post(member, { type: 'lobby', peers });
    }
  };

  const endInvitation = (learner: Learner, toCaller: string, toCallee: string) => {
    const invitee = learner.invitee;
    const inviter = learner.inviter;
    if (invitee) {
      invitee.inviter = null;
      learner.invitee = null;
      post(invitee, { type: toCallee });
    }
    if (inviter) {
      inviter.invitee = null;
      learner.inviter = null;
      post(inviter, { type: toCaller });
    }
  };

  const unpair = (learner: Learner) => {
    const peer = learner.peer;
    learner.peer = null;
    if (peer) {
      peer.peer = null;
      post(peer, { type: 'partner_left' });
      announce(peer.lobby);
    }
  };

  const onMessage = (learner: Learner, data: RawData, binary: boolean) => {
    if (binary) {
      if (learner.peer) {
        relayed.set(learner.id, (relayed.get(learner.id) ?? 0) + 1);
        learner.peer.socket.send(data, { binary: true });
      }
      return;
    }
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(String(data)) as Record<string, unknown>;
    } catch {
      return;
    }
    received.push({ from: learner.id, message });
    switch (message.type) {
      case 'join': {
        const before = learner.lobby;
        learner.lobby = `${String(message.topic)}|${String(message.level)}`;
        learner.level = message.level === 'any' ? '' : String(message.level ?? '');
        if (before !== learner.lobby) announce(before);
        announce(learner.lobby);
        break;
      }
      case 'invite': {
        const target = learners.get(String(message.to));
        if (
          !target ||
          target === learner ||
          target.lobby !== learner.lobby ||
          busy(target) ||
          busy(learner) ||
          target.blocked.has(learner.id)
        ) {
          post(learner, { type: 'invite-failed' });
          break;
        }
        learner.invitee = target;
        target.inviter = learner;
        post(learner, { type: 'inviting', partner: card(target) });
        post(target, { type: 'invited', from: card(learner) });
        announce(learner.lobby);
        break;
      }
      case 'accept': {
        const caller = learner.inviter;
        if (!caller) break;
        caller.invitee = null;
        learner.inviter = null;
        caller.peer = learner;
        learner.peer = caller;
        post(caller, { type: 'connected', partner: card(learner) });
        post(learner, { type: 'connected', partner: card(caller) });
        announce(learner.lobby);
        break;
      }
      case 'decline':
        endInvitation(learner, 'invite-declined', 'invite-cancelled');
        announce(learner.lobby);
        break;
      case 'cancel-invite':
        endInvitation(learner, 'invite-declined', 'invite-cancelled');
        announce(learner.lobby);
        break;
      case 'hangup':
        unpair(learner);
        break;
      case 'leave': {
        const lobby = learner.lobby;
        endInvitation(learner, 'invite-cancelled', 'invite-cancelled');
        learner.lobby = null;
        announce(lobby);
        break;
      }
      case 'block':
        learner.blocked.add(String(message.id));
        if (learner.inviter?.id === message.id || learner.invitee?.id === message.id) {
          endInvitation(learner, 'invite-declined', 'invite-cancelled');
        }
        post(learner, { type: 'blocked' });
        announce(learner.lobby);
        break;
      case 'chat':
        if (learner.peer && typeof message.text === 'string') {
          post(learner.peer, { type: 'chat', text: message.text });
        }
        break;
      case 'ping':
        post(learner, { type: 'pong', t: message.t });
        break;
      default:
        break;
    }
  };

  wss.on(
    'connection',
    (socket: WebSocket, _req: IncomingMessage, owner: { sub: string; name: string }) => {
      const learner: Learner = {
        id: owner.sub,
        name: owner.name,
        socket,
        lobby: null,
        level: '',
        blocked: new Set(),
        invitee: null,
        inviter: null,
        peer: null,
      };
      learners.get(owner.sub)?.socket.close(4000, 'replaced');
      learners.set(owner.sub, learner);
      socket.on('message', (data, binary) => onMessage(learner, data, binary));
      socket.on('close', () => {
        if (learners.get(learner.id) !== learner) return;
        learners.delete(learner.id);
        endInvitation(learner, 'invite-cancelled', 'invite-cancelled');
        unpair(learner);
        announce(learner.lobby);
      });
    },
  );

  const onUpgrade = (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    const url = new URL(req.url ?? '/', 'http://x');
    // Read back exactly as issued: the ticket is not percent-decoded.
    const raw = /[?&]ticket=([^&]*)/.exec(req.url ?? '')?.[1] ?? '';
    const owner = url.pathname === PARTNER_PATH ? tickets.get(raw) : undefined;
    if (!owner) {
      state.refused += 1;
      socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n');
      return;
    }
    tickets.delete(raw);
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req, owner));
  };
  http.on('upgrade', onUpgrade);

  return {
    issue(sub, name) {
      const ticket = randomBytes(12).toString('base64url');
      tickets.set(ticket, { sub, name });
      return ticket;
    },
    relayed,
    received,
    get refused() {
      return state.refused;
    },
    connected: () => [...learners.keys()],
    send(sub, message) {
      post(learners.get(sub) ?? null, message);
    },
    drop(sub, code) {
      learners.get(sub)?.socket.close(code);
    },
    close: () =>
      new Promise<void>((ok) => {
        http.off('upgrade', onUpgrade);
        for (const learner of learners.values()) learner.socket.terminate();
        wss.close(() => ok());
      }),
  };
}
