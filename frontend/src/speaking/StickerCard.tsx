import { useEffect, useRef, useState } from 'react';
import type { Sticker } from './stickers';

export const STICKER_DISPLAY_MS = 4500;
export const STICKER_EXIT_MS = 320;

/**
 * A sticker that springs in, stays `displayMs`, then fades out and reports its dismissal. A new
 * sticker restarts the timers; none hides the card at once; nothing else restarts them.
 */
export function StickerCard({
  sticker,
  displayMs = STICKER_DISPLAY_MS,
  onDismiss,
}: {
  sticker: Sticker | null;
  displayMs?: number;
  onDismiss?: () => void;
}) {
  const [phase, setPhase] = useState<'shown' | 'leaving' | 'gone'>('gone');
  const [shown, setShown] = useState<Sticker | null>(null);
  const dismissRef = useRef(onDismiss);
  useEffect(() => {
    dismissRef.current = onDismiss;
  });

  const id = sticker?.id ?? null;
  const [seenId, setSeenId] = useState<string | null>(null);
  if (id !== seenId) {
    setSeenId(id);
    setShown(sticker);
    setPhase(sticker ? 'shown' : 'gone');
  }

  useEffect(() => {
    if (id === null) return;
    const leave = setTimeout(() => setPhase('leaving'), displayMs);
    const gone = setTimeout(() => {
      setPhase('gone');
      dismissRef.current?.();
    }, displayMs + STICKER_EXIT_MS);
    return () => {
      clearTimeout(leave);
      clearTimeout(gone);
    };
  }, [id, displayMs]);

  if (!shown || phase === 'gone') return null;
  return (
    <div
      className="sticker-card"
      data-state={phase}
      data-sticker={shown.id}
      role="status"
      aria-label={shown.title}
      style={{ ['--sticker-accent' as string]: shown.badgeColor }}
    >
      <span className="sticker-card__halo" aria-hidden="true" />
      {shown.imageSrc ? (
        <img className="sticker-card__picture" src={shown.imageSrc} alt="" draggable={false} />
      ) : (
        <span className="sticker-card__emoji" aria-hidden="true">
          {shown.emoji}
        </span>
      )}
      <span className="sticker-card__title" aria-hidden="true">
        {shown.title}
      </span>
    </div>
  );
}
