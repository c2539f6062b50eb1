import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Pause, Play } from 'lucide-react';
import { Button } from '../kit';
import { useT } from '../i18n';
import { shortcutLabel } from '../shortcuts';
import type { VideoSource } from './practiceState';
import { keepEditorFocus, RateSelect, SEEK_STEP, usePlayerShortcuts } from './playerParts';
import { formatLoopTime } from './timeFormat';
import { PLAYER_ORIGIN, playerFrameUrl, VideoController } from './videoController';

/** The video site's embedded player, driven over window messages. */
export function VideoPlayer({
  source,
  onPosition,
}: {
  source: VideoSource;
  onPosition: (seconds: number) => void;
}) {
  const t = useT();
  const frameRef = useRef<HTMLIFrameElement>(null);
  const reportRef = useRef(onPosition);
  useLayoutEffect(() => {
    reportRef.current = onPosition;
  });
  // The address and the starting point are fixed when the player mounts.
  const [src] = useState(() => playerFrameUrl(source.id, source.start, window.location.origin));
  const [controller] = useState(() => new VideoController(source.start));
  const s = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const frame = frameRef.current;
      if (event.origin !== PLAYER_ORIGIN || !frame || event.source !== frame.contentWindow) return;
      controller.receive(event.data);
    };
    window.addEventListener('message', onMessage);
    controller.start({
      post: (message) => frameRef.current?.contentWindow?.postMessage(message, PLAYER_ORIGIN),
      report: (seconds) => reportRef.current(seconds),
    });
    return () => {
      window.removeEventListener('message', onMessage);
      controller.stop();
    };
  }, [controller]);

  const usable = s.ready && !s.failed;
  usePlayerShortcuts(usable, {
    toggle: () => controller.toggle(),
    back: () => controller.seekBy(-SEEK_STEP),
    forward: () => controller.seekBy(SEEK_STEP),
  });

  const backLabel = shortcutLabel('videoBack');
  const forwardLabel = shortcutLabel('videoForward');
  return (
    <div className="player player--video" onMouseDown={keepEditorFocus}>
      <div className="player__frame">
        <iframe
          ref={frameRef}
          src={src}
          title={t('practice.youtube')}
          referrerPolicy="strict-origin-when-cross-origin"
          allow="autoplay; encrypted-media; picture-in-picture; fullscreen"
          allowFullScreen
        />
      </div>
      <div className="player__transport">
        <Button
          size="sm"
          variant="ghost"
          title={backLabel}
          disabled={!usable}
          onClick={() => controller.seekBy(-SEEK_STEP)}
        >
          {'\u22125s'}
        </Button>
        <Button
          size="sm"
          variant="secondary"
          className="player__play"
          icon={s.playing ? <Pause size={15} /> : <Play size={15} />}
          disabled={!usable}
          onClick={() => controller.toggle()}
        >
          {s.playing ? t('practice.pause') : t('practice.play')}
        </Button>
        <Button
          size="sm"
          variant="ghost"
          title={forwardLabel}
          disabled={!usable}
          onClick={() => controller.seekBy(SEEK_STEP)}
        >
          +5s
        </Button>
        <RateSelect
          rate={s.rate}
          rates={s.rates}
          label={t('practice.speed')}
          disabled={!usable}
          onRate={(rate) => controller.setRate(rate)}
        />
      </div>
      <div className="player__loop">
        <Button
          size="sm"
          variant="ghost"
          disabled={!usable}
          title={s.a === null ? undefined : `Jump to A (${formatLoopTime(s.a)})`}
          onClick={() => controller.pressA()}
        >
          {s.a === null ? t('practice.loopA') : `A: ${formatLoopTime(s.a)}`}
        </Button>
        <Button
          size="sm"
          variant="ghost"
          disabled={!usable}
          title={s.b === null ? undefined : `Jump to B (${formatLoopTime(s.b)})`}
          onClick={() => controller.pressB()}
        >
          {s.b === null ? t('practice.loopB') : `B: ${formatLoopTime(s.b)}`}
        </Button>
        <Button
          size="sm"
          variant={s.loop ? 'primary' : 'ghost'}
          aria-pressed={s.loop}
          disabled={!usable || s.a === null || s.b === null}
          onClick={() => controller.toggleLoop()}
        >
          {t('practice.loopActive')}
        </Button>
        {(s.a !== null || s.b !== null) && (
          <Button size="sm" variant="ghost" onClick={() => controller.clearLoop()}>
            {t('practice.loopClear')}
          </Button>
        )}
      </div>
      <p className="player__hint">
        {t('practice.keys', shortcutLabel('videoToggle'), backLabel, forwardLabel)}
      </p>
      {!s.ready && !s.failed && <p className="player__status">{t('practice.loading')}</p>}
      {s.failed && (
        <p className="player__error" role="alert">
          {t('practice.videoError')}
        </p>
      )}
    </div>
  );
}
