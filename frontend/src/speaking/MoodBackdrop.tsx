import { useEffect, useRef } from 'react';
import { prefersReducedMotion } from './VoiceOrb';

const POOL = 90;

interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  life: number;
  size: number;
  ember: boolean;
  phase: number;
}

/** Particles released in one frame of `dt` seconds at a mood; the random share is a probability. */
export function releaseCount(mood: number, flare: number, dt: number, random: number): number {
  const magnitude = Math.abs(mood);
  if (magnitude <= 0.15) return 0;
  const chance = (magnitude - 0.15) * 3.5 * 12 * dt;
  let count = Math.floor(chance) + (random < chance - Math.floor(chance) ? 1 : 0);
  if (flare > 0.4) count += Math.round(flare * 3);
  return count;
}

function drawGlow(ctx: CanvasRenderingContext2D, w: number, h: number, mood: number): void {
  const m = Math.abs(mood);
  if (mood >= 0) {
    const glow = ctx.createRadialGradient(
      w / 2,
      h * 0.42,
      0,
      w / 2,
      h * 0.42,
      Math.max(w, h) * 0.6,
    );
    glow.addColorStop(0, `hsla(44, 95%, 60%, ${0.05 + 0.24 * m})`);
    glow.addColorStop(1, 'hsla(44, 95%, 60%, 0)');
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, w, h);
    return;
  }
  const glow = ctx.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, Math.max(w, h) * 0.6);
  glow.addColorStop(0, `hsla(6, 90%, 55%, ${0.05 + 0.26 * m})`);
  glow.addColorStop(1, 'hsla(6, 90%, 55%, 0)');
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, w, h);
  if (m <= 0.05) return;
  const haze = ctx.createLinearGradient(0, h, 0, h * 0.45);
  haze.addColorStop(0, `hsla(24, 95%, 55%, ${0.3 * m})`);
  haze.addColorStop(1, 'hsla(24, 95%, 55%, 0)');
  ctx.fillStyle = haze;
  ctx.fillRect(0, 0, w, h);
  const vignette = ctx.createRadialGradient(
    w / 2,
    h / 2,
    Math.min(w, h) * 0.3,
    w / 2,
    h / 2,
    Math.max(w, h) * 0.75,
  );
  vignette.addColorStop(0, 'rgba(0, 0, 0, 0)');
  vignette.addColorStop(1, `rgba(0, 0, 0, ${0.5 * m})`);
  ctx.fillStyle = vignette;
  ctx.fillRect(0, 0, w, h);
}

/** The glow and particles behind the coach's stage, following the mood. */
export function MoodBackdrop({
  mood,
  flare,
  active,
}: {
  mood: number;
  flare: number;
  active: boolean;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const targetRef = useRef({ mood, flare });
  useEffect(() => {
    targetRef.current = { mood, flare };
  });

  const still = !active || prefersReducedMotion();
  const staticMood = active ? mood : 0;

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext?.('2d') ?? null;
    if (!canvas || !ctx) return;
    const fit = () => {
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      canvas.width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      canvas.height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    };
    const size = () => ({ w: canvas.clientWidth, h: canvas.clientHeight });
    const paintStill = () => {
      const { w, h } = size();
      ctx.clearRect(0, 0, w, h);
      drawGlow(ctx, w, h, staticMood);
    };
    const observer =
      typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => {
            fit();
            if (still) paintStill();
          })
        : null;
    fit();
    observer?.observe(canvas);
    if (still) {
      paintStill();
      return () => observer?.disconnect();
    }

    const particles: Particle[] = [];
    let drawn = targetRef.current.mood;
    let last = performance.now();
    let frame = 0;
    const tick = (now: number) => {
      const dt = Math.min(0.05, Math.max(0, (now - last) / 1000));
      last = now;
      const { mood: target, flare: burst } = targetRef.current;
      drawn += (target - drawn) * Math.min(1, 3 * dt);
      const { w, h } = size();
      ctx.globalCompositeOperation = 'source-over';
      ctx.clearRect(0, 0, w, h);
      drawGlow(ctx, w, h, drawn);

      const ember = drawn < 0;
      for (
        let n = releaseCount(drawn, burst, dt, Math.random());
        n > 0 && particles.length < POOL;
        n--
      ) {
        particles.push({
          x: ember ? Math.random() * w : w * (0.3 + Math.random() * 0.4),
          y: ember ? h + 4 : h * (0.6 + Math.random() * 0.25),
          vx: (Math.random() - 0.5) * 20,
          vy: -(30 + Math.random() * 60),
          life: 1,
          size: 1.5 + Math.random() * 2.5,
          ember,
          phase: Math.random() * Math.PI * 2,
        });
      }
      ctx.globalCompositeOperation = 'lighter';
      for (let i = particles.length - 1; i >= 0; i--) {
        const p = particles[i]!;
        p.life -= dt * 0.6;
        if (p.life <= 0) {
          particles.splice(i, 1);
          continue;
        }
        p.x += (p.vx + (p.ember ? Math.sin(now / 300 + p.phase) * 25 : 0)) * dt;
        p.y += p.vy * dt;
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.size, 0, Math.PI * 2);
        ctx.fillStyle = p.ember
          ? `hsla(${8 + p.phase * 3}, 95%, 55%, ${p.life})`
          : `hsla(46, 100%, 65%, ${p.life})`;
        ctx.fill();
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, [still, staticMood]);

  return <canvas ref={canvasRef} className="mood-backdrop" aria-hidden="true" />;
}
