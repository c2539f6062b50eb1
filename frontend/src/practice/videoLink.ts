import { isVideoId, type VideoSource } from './practiceState';

const SHORT_HOST = 'youtu.be';
const MAIN_HOSTS = new Set(['youtube.com', 'www.youtube.com', 'm.youtube.com']);
const SECOND_SEGMENT_PATHS = new Set(['embed', 'shorts', 'live']);
const START_LIMIT = 7 * 24 * 3600;
const START_FORM = /^(?:(\d+(?:\.\d+)?)h)?(?:(\d+(?:\.\d+)?)m)?(?:(\d+(?:\.\d+)?)s?)?$/;

export const VIDEO_LINK_EXAMPLE = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';

/** Seconds of a start value such as 1h2m3s, 90s, 90 or 2m; 0 for any other form. */
export function parseStartTime(value: string): number {
  const match = START_FORM.exec(value.trim());
  if (!match) return 0;
  const [, hours, minutes, seconds] = match;
  const total = Number(hours ?? 0) * 3600 + Number(minutes ?? 0) * 60 + Number(seconds ?? 0);
  return Number.isFinite(total) ? Math.min(total, START_LIMIT) : 0;
}

function videoIdOf(url: URL): string | null {
  const segments = url.pathname.split('/').filter((s) => s !== '');
  const host = url.hostname.toLowerCase();
  if (host === SHORT_HOST) return segments[0] ?? null;
  if (!MAIN_HOSTS.has(host)) return null;
  if (url.pathname === '/watch') return url.searchParams.get('v');
  if (segments[0] && SECOND_SEGMENT_PATHS.has(segments[0])) return segments[1] ?? null;
  return null;
}

/** The video and start that a link typed into the deck names, or null. */
export function parseVideoLink(text: string): VideoSource | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  const id = videoIdOf(url);
  if (!isVideoId(id)) return null;
  const start = url.searchParams.get('t') ?? url.searchParams.get('start') ?? '0';
  return { id, start: parseStartTime(start) };
}
