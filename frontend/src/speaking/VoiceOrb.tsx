import { useEffect, useRef } from 'react';
import type { MoodTone } from './mood';
import type { LiveStatus } from './useLiveSession';

type Rgb = readonly [number, number, number];

export interface OrbPalette {
  highlight: Rgb;
  primary: Rgb;
  secondary: Rgb;
  aura: Rgb;
  auraAlpha: number;
}

export const ORB_PALETTES: Readonly<
  Record<'hot' | 'warm' | 'speaking' | 'listening' | 'idle', OrbPalette>
> = {
  hot: {
    highlight: [255, 241, 242],
    primary: [244, 63, 94],
    secondary: [225, 29, 72],
    aura: [244, 63, 94],
    auraAlpha: 0.35,
  },
  warm: {
    highlight: [255, 251, 235],
    primary: [251, 191, 36],
    secondary: [245, 158, 11],
    aura: [251, 191, 36],
    auraAlpha: 0.35,
  },
  speaking: {
    highlight: [240, 253, 244],
    primary: [56, 189, 248],
    secondary: [168, 85, 247],
    aura: [56, 189, 248],
    auraAlpha: 0.38,
  },
  listening: {
    highlight: [236, 253, 245],
    primary: [16, 185, 129],
    secondary: [56, 189, 248],
    aura: [16, 185, 129],
    auraAlpha: 0.35,
  },
  idle: {
    highlight: [245, 243, 255],
    primary: [129, 140, 248],
    secondary: [192, 132, 252],
    aura: [129, 140, 248],
    auraAlpha: 0.22,
  },
};

/** Tone first, then status; connecting looks idle. */
export function orbPalette(status: LiveStatus, tone: MoodTone): OrbPalette {
  if (tone === 'hot' || tone === 'warm') return ORB_PALETTES[tone];
  if (status === 'speaking' || status === 'listening') return ORB_PALETTES[status];
  return ORB_PALETTES.idle;
}

const BASE_RADIUS: Record<string, number> = { idle: 60, listening: 68, speaking: 76 };
const WOBBLE: Record<string, number> = { idle: 1.2, listening: 3, speaking: 6 };
const SIZE = 320;

export function prefersReducedMotion(): boolean {
  if (typeof document !== 'undefined') {
    if (document.documentElement.getAttribute('data-reduce-motion') === 'true') return true;
  }
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

interface OrbState {
  colors: number[][];
  auraAlpha: number;
  radius: number;
}

const rgba = (c: readonly number[], a: number) =>
  `rgba(${Math.round(c[0]!)}, ${Math.round(c[1]!)}, ${Math.round(c[2]!)}, ${a})`;

function drawOrb(
  ctx: CanvasRenderingContext2D,
  state: OrbState,
  kind: string,
  time: number,
  still: boolean,
): void {
  const [highlight, primary, secondary, aura] = state.colors as [
    number[],
    number[],
    number[],
    number[],
  ];
  const c = SIZE / 2;
  const r = state.radius;
  ctx.clearRect(0, 0, SIZE, SIZE);

  const glow = ctx.createRadialGradient(c, c, r * 0.4, c, c, r * 1.95);
  glow.addColorStop(0, rgba(aura, state.auraAlpha));
  glow.addColorStop(1, rgba(aura, 0));
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, SIZE, SIZE);

  const wobble = still ? 0 : WOBBLE[kind]!;
  ctx.beginPath();
  for (let i = 0; i <= 48; i++) {
    const angle = (i / 48) * Math.PI * 2;
    const rr = r + wobble * Math.sin(angle * 3 + time * 1.7) * Math.cos(angle * 2 - time * 1.1);
    const x = c + rr * Math.cos(angle);
    const y = c + rr * Math.sin(angle);
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  }
  const body = ctx.createLinearGradient(c - r, c - r, c + r, c + r);
  body.addColorStop(0, rgba(primary, 1));
  body.addColorStop(1, rgba(secondary, 1));
  ctx.fillStyle = body;
  ctx.fill();

  ctx.beginPath();
  ctx.arc(c, c, r * 1.18, 0, Math.PI * 2);
  ctx.strokeStyle = rgba(primary, 0.35);
  ctx.lineWidth = 1.5;
  ctx.stroke();

  const gloss = ctx.createRadialGradient(
    c - r * 0.35,
    c - r * 0.4,
    0,
    c - r * 0.35,
    c - r * 0.4,
    r * 0.7,
  );
  gloss.addColorStop(0, rgba(highlight, 0.85));
  gloss.addColorStop(1, rgba(highlight, 0));
  ctx.fillStyle = gloss;
  ctx.beginPath();
  ctx.arc(c, c, r, 0, Math.PI * 2);
  ctx.fill();

  if (still) return;
  for (let i = 0; i < 18; i++) {
    const angle = (i / 18) * Math.PI * 2 + time * (0.25 + (i % 3) * 0.08);
    const distance = r * (1.3 + 0.25 * Math.sin(time + i));
    ctx.beginPath();
    ctx.arc(c + distance * Math.cos(angle), c + distance * Math.sin(angle), 1.6, 0, Math.PI * 2);
    ctx.fillStyle = rgba(i % 2 ? primary : secondary, 0.6);
    ctx.fill();
  }
}

/** The animated voice orb: colour by tone and status, size and wobble by status. */
export function VoiceOrb({
  status,
  tone,
  label,
  onClick,
}: {
  status: LiveStatus;
  tone: MoodTone;
  label: string;
  onClick?: () => void;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stateRef = useRef<OrbState | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext?.('2d') ?? null;
    if (!ctx) return;
    const palette = orbPalette(status, tone);
    const target = [palette.highlight, palette.primary, palette.secondary, palette.aura];
    const kind = status === 'speaking' || status === 'listening' ? status : 'idle';
    const still = prefersReducedMotion();
    const state = (stateRef.current ??= {
      colors: target.map((c) => [...c]),
      auraAlpha: palette.auraAlpha,
      radius: BASE_RADIUS[kind]!,
    });
    if (still) {
      state.colors = target.map((c) => [...c]);
      state.auraAlpha = palette.auraAlpha;
      state.radius = BASE_RADIUS[kind]!;
      drawOrb(ctx, state, kind, 0, true);
      return;
    }
    let frame = 0;
    const tick = (now: number) => {
      const time = now / 1000;
      state.colors.forEach((color, i) =>
        color.forEach((value, k) => {
          color[k] = value + (target[i]![k]! - value) * 0.025;
        }),
      );
      state.auraAlpha += (palette.auraAlpha - state.auraAlpha) * 0.025;
      const pulse =
        1 + (kind === 'speaking' ? 0.06 : 0.035) * Math.sin(time * (kind === 'speaking' ? 5 : 2));
      state.radius += (BASE_RADIUS[kind]! * pulse - state.radius) * 0.12;
      drawOrb(ctx, state, kind, time, false);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [status, tone]);

  const canvas = (
    <canvas
      ref={canvasRef}
      width={SIZE}
      height={SIZE}
      className={`voice-orb voice-orb--${status} living-ai-core`}
      data-tone={tone}
      role="img"
      aria-label={label}
    />
  );
  if (!onClick) return canvas;
  return (
    <button type="button" className="voice-orb__button" onClick={onClick} aria-label={label}>
      {canvas}
    </button>
  );
}
