// A local stand-in for the video site's embedded player. The browser context answers every
// request for the player's embed address with this page, so the frame keeps the real site's
// origin (and the product's origin check holds unchanged) while nothing leaves the machine:
// any other request to a host that is not loopback is refused and recorded.
import type { BrowserContext, Frame, Page } from 'playwright-core';

export const PLAYER_EMBED = 'https://www.youtube.com/embed/';

// The player's side of the window-message protocol: it answers the page's "listening" knock
// with onReady, obeys commands and, while playing, reports its time every 250 ms.
const PLAYER_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>fake player</title></head>
<body style="margin:0;background:#1d3557;color:#fff;font:14px sans-serif">
<div id="face">fake player</div>
<script>
const query = new URLSearchParams(location.search);
const player = { time: Number(query.get('start') || 0), playing: false, rate: 1, ready: false, received: [] };
window.fakePlayer = player;
const target = query.get('origin') || '*';
const send = (message) =>
  parent.postMessage(JSON.stringify({ ...message, id: 'pavendor-player', channel: 'widget' }), target);
const deliver = () =>
  send({ event: 'infoDelivery', info: { currentTime: player.time, playerState: player.playing ? 1 : 2 } });
window.addEventListener('message', (event) => {
  let data;
  try { data = JSON.parse(event.data); } catch { return; }
  player.received.push(data);
  if (data.event === 'listening') {
    if (player.ready) return;
    player.ready = true;
    send({ event: 'onReady', info: null });
    send({ event: 'initialDelivery', info: { currentTime: player.time, playerState: 5,
      playbackRate: 1, availablePlaybackRates: [0.25, 0.5, 1, 1.5, 2, 8] } });
    return;
  }
  if (data.event !== 'command') return;
  if (data.func === 'playVideo') { player.playing = true; send({ event: 'onStateChange', info: 1 }); }
  if (data.func === 'pauseVideo') { player.playing = false; send({ event: 'onStateChange', info: 2 }); }
  if (data.func === 'seekTo') { player.time = data.args[0]; deliver(); }
  if (data.func === 'setPlaybackRate') {
    player.rate = data.args[0];
    send({ event: 'infoDelivery', info: { playbackRate: player.rate } });
  }
});
setInterval(() => {
  if (!player.playing) return;
  player.time += 0.25 * player.rate;
  deliver();
}, 250);
</script></body></html>`;

export interface FakeVideoSite {
  /** Addresses outside loopback that the page tried to reach (and did not). */
  refused: string[];
  /** Embed addresses that the fake answered. */
  served: string[];
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

export async function installFakeVideoSite(context: BrowserContext): Promise<FakeVideoSite> {
  const site: FakeVideoSite = { refused: [], served: [] };
  await context.route(
    (url) => !LOOPBACK.has(url.hostname),
    async (route) => {
      const url = route.request().url();
      if (url.startsWith(PLAYER_EMBED)) {
        site.served.push(url);
        await route.fulfill({ status: 200, contentType: 'text/html', body: PLAYER_PAGE });
        return;
      }
      site.refused.push(url);
      await route.abort('blockedbyclient');
    },
  );
  return site;
}

export interface FakePlayerState {
  time: number;
  playing: boolean;
  rate: number;
  ready: boolean;
  received: Array<{ event: string; func?: string; args?: unknown[] }>;
}

export function playerFrame(page: Page): Frame | null {
  return page.frames().find((f) => f.url().startsWith(PLAYER_EMBED)) ?? null;
}

export async function playerState(page: Page): Promise<FakePlayerState | null> {
  const frame = playerFrame(page);
  if (!frame) return null;
  return frame.evaluate(() => (window as unknown as { fakePlayer: FakePlayerState }).fakePlayer);
}
