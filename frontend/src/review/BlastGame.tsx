import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Heart, Pause, Play } from 'lucide-react';
import { useT } from '../i18n';
import { Button, cx } from '../kit';
import {
  BLAST_FLASH_MS,
  BLAST_MIN_TERMS,
  blastFallMs,
  blastIdle,
  blastMiss,
  blastPick,
  blastFollow,
  blastStart,
  followTerms,
  type BlastState,
} from './gameRules';
import {
  GameActions,
  PlayFrame,
  TooFewWords,
  useGameKeys,
  useWordChanges,
  type GameProps,
} from './PlayFrame';
import { useStepPress } from './stepPress';

/** How far down the sky the falling term's top edge gets, in percent, when it lands. */
const LANDING_PERCENT = 78;

export function BlastGame({ terms, onExit, random = Math.random }: GameProps) {
  const t = useT();
  const [state, setState] = useState<BlastState>(blastIdle);
  const latest = useRef(state);
  const fall = useRef<{ id: string; duration: number } | null>(null);
  useEffect(() => {
    latest.current = state;
  });

  const currentId = state.current?.id ?? null;
  const running = state.phase === 'playing' && !state.paused && currentId != null;
  // Every hit or miss brings a new term and new options: a double press answers the term it was
  // made for only.
  const pressedHere = useStepPress(`${state.phase}:${state.hits}:${state.lives}:${currentId}`);

  // Each animation frame moves the term; the speed is fixed when the term starts to fall, and a
  // pause keeps the progress so the fall resumes where it stopped.
  useEffect(() => {
    if (!running || !currentId) return;
    if (fall.current?.id !== currentId) {
      fall.current = { id: currentId, duration: blastFallMs(latest.current.hits) };
    }
    const { duration } = fall.current;
    let began: number | null = null;
    let frame = 0;
    const step = (now: number) => {
      if (began == null) began = now - latest.current.progress * duration;
      const progress = (now - began) / duration;
      if (progress >= 1) {
        setState((s) => (s.current?.id === currentId ? blastMiss(s, terms, random) : s));
        return;
      }
      setState((s) => (s.current?.id === currentId ? { ...s, progress } : s));
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- restarts only per term and pause
  }, [running, currentId]);

  // Every hit or miss changes the hits or the lives, so each one restarts the flash.
  useEffect(() => {
    if (!state.flash) return;
    const timer = setTimeout(() => setState((s) => ({ ...s, flash: null })), BLAST_FLASH_MS);
    return () => clearTimeout(timer);
  }, [state.flash, state.hits, state.lives]);

  useWordChanges((change) => {
    const now = followTerms(terms, change);
    setState((s) => blastFollow(s, change, now, random));
  });

  useGameKeys(() => {}, onExit);

  const start = () => {
    fall.current = null;
    setState(blastStart(terms, random));
  };

  const frame = (children: ReactNode) => (
    <PlayFrame title={t('study.mode.blast')} onExit={onExit}>
      {children}
    </PlayFrame>
  );

  if (terms.length < BLAST_MIN_TERMS) {
    return frame(<TooFewWords title={t('blast.needMoreWords')} onExit={onExit} />);
  }

  if (state.phase === 'idle') {
    return frame(
      <div className="game-result">
        <p className="study-hint">{t('blast.hint')}</p>
        <GameActions onExit={onExit}>
          <Button variant="primary" onClick={start}>
            {t('blast.start')}
          </Button>
        </GameActions>
      </div>,
    );
  }

  if (state.phase === 'over') {
    return frame(
      <div className="game-result">
        <h2>{state.hits >= terms.length ? t('blast.cleared') : t('blast.done')}</h2>
        <span className="study-pill">{t('blast.finalScore', state.score)}</span>
        <GameActions onExit={onExit}>
          <Button variant="primary" onClick={start}>
            {t('blast.playAgain')}
          </Button>
        </GameActions>
      </div>,
    );
  }

  return frame(
    <div className="blast-game">
      <div className="game-stats">
        <span>
          {t('blast.score')} <strong data-testid="blast-score">{state.score}</strong>
        </span>
        <span>
          {t('blast.lives')}{' '}
          <strong className="blast-lives" aria-label={String(state.lives)}>
            {Array.from({ length: state.lives }, (_, i) => (
              <Heart key={i} size={14} fill="currentColor" />
            ))}
          </strong>
        </span>
        <span>{t('flash.progress', Math.min(state.hits + 1, terms.length), terms.length)}</span>
        <Button
          size="sm"
          icon={state.paused ? <Play size={14} /> : <Pause size={14} />}
          onClick={() => setState((s) => ({ ...s, paused: !s.paused }))}
        >
          {state.paused ? t('blast.resume') : t('blast.pause')}
        </Button>
      </div>
      <div
        className={cx(
          'blast-sky',
          state.flash === 'hit' && 'is-hit',
          state.flash === 'miss' && 'is-miss',
        )}
      >
        {state.current && (
          <div
            className={cx('blast-term', state.paused && 'is-paused')}
            style={{ top: `${state.progress * LANDING_PERCENT}%` }}
            data-testid="blast-term"
          >
            {state.current.word}
            <span className="blast-term__beam" aria-hidden="true" />
          </div>
        )}
        {state.paused && <div className="blast-sky__paused">{t('blast.paused')}</div>}
      </div>
      <div className="blast-options">
        {state.options.map((choice) => (
          <button
            key={choice.wordId}
            type="button"
            className="quiz-option"
            disabled={state.paused}
            onClick={(event) => {
              if (!pressedHere(event)) return;
              setState((s) => blastPick(s, choice.wordId, terms, random));
            }}
          >
            {choice.text}
          </button>
        ))}
      </div>
    </div>,
  );
}
