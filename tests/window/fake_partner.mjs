// The maker's account and partner-call services for the partner window test: one learner,
// "user-ada", signed in with any password; one-time tickets; and a partner server whose lobby
// holds one other learner, "Echo", who answers every call. Writes its port into the file named
// by the first argument and its counts, after every change, into the second.
import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../frontend/package.json', import.meta.url));
const { WebSocketServer } = require('ws');

const [portFile, statsFile] = process.argv.slice(2);
const token = `x.${Buffer.from(JSON.stringify({ sub: 'user-ada' })).toString('base64url')}.y`;
const echo = { id: 'user-echo', name: 'Echo', level: 'B1' };
const tickets = new Set();
const stats = { tickets: 0, refused: 0, joins: [], frames: 0, sizes: [], pings: 0, chats: [] };
const save = () => writeFileSync(statsFile, JSON.stringify(stats));

const answer = (res, status, body) => {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
};

const server = createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    const bearer = req.headers.authorization === `Bearer ${token}`;
    if (req.method === 'POST' && req.url === '/auth/login') {
      answer(res, 200, { access_token: token });
    } else if (req.method === 'GET' && req.url === '/auth/me') {
      if (!bearer) return answer(res, 401, {});
      answer(res, 200, { id: 'user-ada', email: 'ada@example.com', profile: { display_name: 'Ada' } });
    } else if (req.method === 'POST' && req.url === '/partner/ticket') {
      if (!bearer) return answer(res, 401, {});
      const ticket = randomBytes(12).toString('base64url');
      tickets.add(ticket);
      stats.tickets += 1;
      save();
      answer(res, 200, { ticket });
    } else {
      answer(res, 404, { detail: 'not found' });
    }
  });
});

const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url ?? '/', 'http://x');
  const ticket = url.searchParams.get('ticket') ?? '';
  if (url.pathname !== '/ws/partner' || !tickets.delete(ticket)) {
    stats.refused += 1;
    save();
    socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    let inCall = false;
    const send = (message) => ws.send(JSON.stringify(message));
    ws.on('message', (data, binary) => {
      if (binary) {
        if (!inCall) return;
        stats.frames += 1;
        if (!stats.sizes.includes(data.length)) stats.sizes.push(data.length);
        // Echo plays the learner's voice back.
        ws.send(data, { binary: true });
        save();
        return;
      }
      let message;
      try {
        message = JSON.parse(String(data));
      } catch {
        return;
      }
      if (message.type === 'join') {
        stats.joins.push({ topic: message.topic, level: message.level });
        send({ type: 'lobby', peers: [{ ...echo, busy: false }] });
      } else if (message.type === 'invite' && message.to === echo.id) {
        send({ type: 'inviting', partner: echo });
        setTimeout(() => {
          inCall = true;
          send({ type: 'connected', partner: echo });
        }, 300);
      } else if (message.type === 'ping') {
        stats.pings += 1;
        send({ type: 'pong', t: message.t });
      } else if (message.type === 'chat') {
        stats.chats.push(message.text);
        send({ type: 'chat', text: `echo: ${message.text}` });
      } else if (message.type === 'hangup') {
        inCall = false;
      }
      save();
    });
  });
});

server.listen(0, '127.0.0.1', () => {
  save();
  writeFileSync(portFile, String(server.address().port));
});
