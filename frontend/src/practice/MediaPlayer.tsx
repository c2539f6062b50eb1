import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { Music, Pause, Play, Redo2, Repeat, Undo2, X } from 'lucide-react';
import { Badge, Button, IconButton, Kbd } from '../kit';
import { useT } from '../i18n';
import { assetUrl } from '../shell/bridge';
import { shortcutLabel } from '../shortcuts';
import { resolveMediaUrl } from './mediaUrl';
import type { LocalSource } from './practiceState';
import { keepEditorFocus, RateSelect, SEEK_STEP, usePlayerShortcuts } from './playerParts';
import { DEFAULT_RATES, formatClock } from './timeFormat';

const REPORT_STEP = 5;
// A play whose position sits this close to the end without moving for END_WAIT_MS has ended.
const END_SLACK = 0.05;
const END_WAIT_MS = 1000;
const END_TICKS = 4;

export interface MediaPlayerProps {
  source: LocalSource;
  onPosition: (seconds: number) => void;
  compact: boolean;
}

/** A local audio or video file in the web view's own media element. */
export function MediaPlayer(props: MediaPlayerProps) {
  // Another file is another player: its address, state and loop start afresh.
  return <LocalPlayer key={props.source.path} {...props} />;
}

function LocalPlayer({ source, onPosition, compact }: MediaPlayerProps) {
  const t = useT();
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const [start] = useState(source.start);
  const [url, setUrl] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [failed, setFailed] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [rate, setRate] = useState(1);
  const [position, setPosition] = useState(start);
  const [duration, setDuration] = useState(0);
  const [a, setA] = useState<number | null>(null);
  const [b, setB] = useState<number | null>(null);
  const [loop, setLoop] = useState(false);
  const fellBack = useRef(false);
  // Whether the learner has the file playing. Unlike `playing` it stays set when the element
  // pauses because it reached the end, so that a loop can carry on from A.
  const running = useRef(false);
  const lastReported = useRef(start);
  const lastPosition = useRef(start);
  const reportRef = useRef(onPosition);
  useLayoutEffect(() => {
    reportRef.current = onPosition;
  });

  const report = (seconds: number) => {
    lastReported.current = seconds;
    reportRef.current(seconds);
  };

  const path = source.path;
  useEffect(() => {
    let current = true;
    void resolveMediaUrl(path).then((resolved) => {
      if (current) setUrl(resolved);
    });
    return () => {
      current = false;
    };
  }, [path]);

  useEffect(
    () => () => {
      reportRef.current(lastPosition.current);
    },
    [],
  );

  const moveTo = (seconds: number) => {
    lastPosition.current = seconds;
    setPosition(seconds);
  };

  const seekTo = (target: number) => {
    const el = media.current;
    if (!el) return;
    let clamped = Math.max(0, target);
    if (duration > 0) clamped = Math.min(clamped, duration);
    el.currentTime = clamped;
    moveTo(clamped);
    report(clamped);
  };

  const seekBy = (delta: number) => seekTo((media.current?.currentTime ?? position) + delta);

  const play = (el: HTMLMediaElement) => {
    el.play().catch((error: unknown) => console.error('[media] play() was refused', error));
  };

  const toggle = () => {
    const el = media.current;
    if (!el) return;
    if (el.paused) {
      // From the end, play starts again, as it does once the element has ended by itself.
      if (duration > 0 && duration - el.currentTime < END_SLACK) seekTo(0);
      play(el);
    } else {
      el.pause();
      report(el.currentTime);
    }
  };

  const onError = () => {
    const fallback = assetUrl(path);
    if (!fellBack.current && fallback !== null && fallback !== url) {
      fellBack.current = true;
      console.warn('[media] stream failed, falling back to the asset protocol');
      setUrl(fallback);
      return;
    }
    setFailed(true);
  };

  const onLoadedMetadata = () => {
    const el = media.current;
    if (!el) return;
    setReady(true);
    setFailed(false);
    const known = Number.isFinite(el.duration) ? el.duration : 0;
    setDuration(known);
    el.playbackRate = rate;
    if (start > 0 && start < known) el.currentTime = start;
    moveTo(el.currentTime);
  };

  const loopStart = loop && a !== null && b !== null && b > a ? a : null;

  const onTimeUpdate = () => {
    const el = media.current;
    if (!el) return;
    const time = el.currentTime;
    moveTo(time);
    if (loopStart !== null && b !== null && time >= b) {
      // With B at the end of the file the element has already paused itself by now.
      const resume = running.current && el.paused;
      seekTo(loopStart);
      if (resume) play(el);
      return;
    }
    if (Math.abs(time - lastReported.current) >= REPORT_STEP) report(time);
  };

  const onPause = () => {
    const el = media.current;
    // Already playing again: a loop went back to A before this event came.
    if (el && !el.paused) return;
    // A pause for reaching the end is not the learner's: the ended event decides what follows.
    if (!el?.ended) running.current = false;
    setPlaying(false);
  };

  const onEnded = () => {
    const el = media.current;
    if (el && !el.paused) return;
    setPlaying(false);
    if (!el || loopStart === null || !running.current) {
      running.current = false;
      return;
    }
    if (b !== null && el.currentTime >= b) seekTo(loopStart);
    play(el);
  };

  // WebKit drops an end of stream that comes while the position it reads is short of the
  // duration (taking it for one left over from before a seek), and on a busy machine it can read
  // the sink's last position, a nanosecond short: the element then shows its last frame and never
  // ends, and the button would go on saying Pause. A play that sits at its end without moving is
  // ended here.
  useEffect(() => {
    if (!playing) return;
    let last = Number.NaN;
    let stillTicks = 0;
    const timer = window.setInterval(() => {
      const el = media.current;
      if (!el || el.paused || el.ended || !(el.duration > 0)) return;
      if (el.currentTime !== last || el.duration - el.currentTime >= END_SLACK) {
        last = el.currentTime;
        stillTicks = 0;
      } else if (++stillTicks >= END_TICKS) {
        if (loopStart !== null) {
          // A loop whose B is the end goes on from A instead.
          el.currentTime = loopStart;
          lastPosition.current = loopStart;
          lastReported.current = loopStart;
          setPosition(loopStart);
          reportRef.current(loopStart);
          return;
        }
        el.pause();
        lastPosition.current = el.duration;
        setPosition(el.duration);
      }
    }, END_WAIT_MS / END_TICKS);
    return () => window.clearInterval(timer);
  }, [playing, loopStart]);

  const chooseRate = (next: number) => {
    setRate(next);
    if (media.current) media.current.playbackRate = next;
  };

  const setPointA = () => {
    const now = media.current?.currentTime ?? position;
    setA(now);
    if (b !== null && b > now) setLoop(true);
  };
  const setPointB = () => {
    const now = media.current?.currentTime ?? position;
    setB(now);
    if (a !== null && now > a) setLoop(true);
  };
  const clearPoints = () => {
    setA(null);
    setB(null);
    setLoop(false);
  };

  const usable = ready && !failed;
  usePlayerShortcuts(usable, {
    toggle,
    back: () => seekBy(-SEEK_STEP),
    forward: () => seekBy(SEEK_STEP),
  });

  const isVideo = source.mediaType === 'video';
  const mediaEvents = {
    src: url ?? undefined,
    preload: 'metadata',
    onLoadedMetadata,
    onDurationChange: () => {
      const el = media.current;
      if (el && Number.isFinite(el.duration)) setDuration(el.duration);
    },
    onTimeUpdate,
    onPlay: () => {
      running.current = true;
      setPlaying(true);
    },
    onPause,
    onEnded,
    onError,
  };
  const playLabel = playing ? t('practice.pause') : t('practice.play');
  const playIcon = playing ? <Pause size={16} /> : <Play size={16} />;
  const clock = `${formatClock(position)} / ${formatClock(duration)}`;
  const played = duration > 0 ? Math.min(100, (position / duration) * 100) : 0;
  const loopReady = a !== null && b !== null && a < b;

  return (
    <div
      className="player player--local"
      data-compact={compact ? 'true' : 'false'}
      data-ready={ready ? 'true' : 'false'}
      onMouseDown={keepEditorFocus}
    >
      <div className="player__card" hidden={compact}>
        {isVideo ? (
          <video
            ref={media}
            className="player__video"
            playsInline
            onClick={toggle}
            {...mediaEvents}
          />
        ) : (
          <div className="player__audio" data-playing={playing ? 'true' : 'false'}>
            <audio ref={media} {...mediaEvents} />
            <span className="player__music" aria-hidden="true">
              <Music size={22} />
            </span>
            <span className="player__bars" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
            <span className="player__meta">
              <Badge tone="accent">{t('practice.audio')}</Badge>
              <span className="player__name" title={source.path}>
                {source.name}
              </span>
              <span className="player__clock">{clock}</span>
            </span>
            <IconButton
              className="player__round"
              label={playLabel}
              icon={playIcon}
              disabled={!usable}
              onClick={toggle}
            />
          </div>
        )}
      </div>
      <div className="player__transport">
        <span className="player__time">{formatClock(position)}</span>
        <input
          type="range"
          className="player__scrubber"
          aria-label={t('practice.scrubber')}
          min={0}
          max={duration > 0 ? duration : 100}
          step={0.1}
          value={position}
          disabled={!usable}
          style={{ '--played': `${played}%` } as CSSProperties}
          onChange={(e) => seekTo(Number(e.target.value))}
        />
        <span className="player__time">{formatClock(duration)}</span>
      </div>
      <div className="player__controls">
        <IconButton
          label={t('practice.back')}
          shortcut={shortcutLabel('videoBack')}
          icon={<Undo2 size={16} />}
          disabled={!usable}
          onClick={() => seekBy(-SEEK_STEP)}
        />
        <IconButton
          className="player__round"
          label={playLabel}
          icon={playIcon}
          disabled={!usable}
          onClick={toggle}
        />
        <IconButton
          label={t('practice.forward')}
          shortcut={shortcutLabel('videoForward')}
          icon={<Redo2 size={16} />}
          disabled={!usable}
          onClick={() => seekBy(SEEK_STEP)}
        />
        <RateSelect
          rate={rate}
          rates={DEFAULT_RATES}
          label={t('practice.speed')}
          disabled={!usable}
          onRate={chooseRate}
        />
        <div className="player__loop" role="group" aria-label={t('practice.loopSection')}>
          <LoopPoint
            name="A"
            at={a}
            tooltip={t('practice.setLoopATooltip')}
            disabled={!usable}
            onSet={setPointA}
          />
          <LoopPoint
            name="B"
            at={b}
            tooltip={t('practice.setLoopBTooltip')}
            disabled={!usable}
            onSet={setPointB}
          />
          <Button
            size="sm"
            variant={loop ? 'primary' : 'ghost'}
            icon={<Repeat size={14} />}
            aria-pressed={loop}
            title={loop ? t('practice.disableLoop') : t('practice.enableLoop')}
            disabled={!usable || !loopReady}
            onClick={() => setLoop(!loop)}
          >
            {loop ? t('practice.loopActive') : t('practice.loopInactive')}
          </Button>
          {(a !== null || b !== null) && (
            <IconButton
              size="sm"
              label={t('practice.clearLoop')}
              icon={<X size={14} />}
              onClick={clearPoints}
            />
          )}
        </div>
      </div>
      <div className="player__foot">
        {compact && (
          <span className="player__name" title={source.path}>
            {source.name}
          </span>
        )}
        <span className="player__tip">
          <Kbd>F1</Kbd> {t('practice.playPauseKey')} · <Kbd>{'Alt+\u2190/\u2192'}</Kbd> ±5s
        </span>
        {loop && a !== null && b !== null && (
          <Button size="sm" variant="ghost" onClick={() => seekTo(a)}>
            {`${formatClock(a)} \u21c4 ${formatClock(b)}`}
          </Button>
        )}
      </div>
      {!ready && !failed && <p className="player__status">{t('practice.openingFile')}</p>}
      {failed && (
        <div className="player__error" role="alert">
          <p>{t('practice.localMediaError')}</p>
          <p>{t('practice.localMediaErrorHint')}</p>
        </div>
      )}
    </div>
  );
}

/** The button that sets one end of the loop at the playing position, showing where it is. */
function LoopPoint({
  name,
  at,
  tooltip,
  disabled,
  onSet,
}: {
  name: string;
  at: number | null;
  tooltip: string;
  disabled: boolean;
  onSet(): void;
}) {
  return (
    <Button
      size="sm"
      variant="ghost"
      title={tooltip}
      aria-label={tooltip}
      disabled={disabled}
      onClick={onSet}
    >
      {`${name} `}
      {at === null ? '--:--' : formatClock(at)}
    </Button>
  );
}
