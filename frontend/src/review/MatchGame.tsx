import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useT } from '../i18n';
import { Button, cx } from '../kit';
import { buildMatchTiles, followMatchTiles, isMatchPair, type MatchTile } from './gameRules';
import {
  GameActions,
  PlayFrame,
  TooFewWords,
  useGameKeys,
  useWordChanges,
  type GameProps,
} from './PlayFrame';

const WRONG_MS = 420;

interface Board {
  tiles: MatchTile[];
  picked: string | null;
  cleared: string[];
  wrong: string[];
  mistakes: number;
  seconds: number;
  started: boolean;
}

export function MatchGame({ terms, onExit, random = Math.random }: GameProps) {
  const t = useT();
  const fresh = (): Board => ({
    tiles: buildMatchTiles(terms, random),
    picked: null,
    cleared: [],
    wrong: [],
    mistakes: 0,
    seconds: 0,
    started: false,
  });
  const [board, setBoard] = useState<Board>(fresh);
  const wrongTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pairs = new Set(board.tiles.map((tile) => tile.wordId)).size;
  const done = pairs > 0 && board.cleared.length >= pairs;

  useEffect(() => {
    if (!board.started || done) return;
    const tick = setInterval(() => setBoard((b) => ({ ...b, seconds: b.seconds + 1 })), 1000);
    return () => clearInterval(tick);
  }, [board.started, done]);
  useEffect(
    () => () => {
      if (wrongTimer.current) clearTimeout(wrongTimer.current);
    },
    [],
  );

  // A word that left takes both its tiles, and the pick if it was one of them.
  useWordChanges((change) =>
    setBoard((b) => {
      const tiles = followMatchTiles(b.tiles, change);
      const keys = new Set(tiles.map((tile) => tile.key));
      return {
        ...b,
        tiles,
        picked: b.picked !== null && keys.has(b.picked) ? b.picked : null,
        cleared: b.cleared.filter((id) => !change.gone.has(id)),
        wrong: b.wrong.filter((key) => keys.has(key)),
      };
    }),
  );

  useGameKeys(() => {}, onExit);

  const click = (tile: MatchTile) => {
    if (board.cleared.includes(tile.wordId)) return;
    const picked = board.tiles.find((entry) => entry.key === board.picked);
    if (!picked) {
      setBoard((b) => ({ ...b, started: true, picked: tile.key }));
      return;
    }
    if (picked.key === tile.key) {
      setBoard((b) => ({ ...b, started: true, picked: null }));
      return;
    }
    if (isMatchPair(picked, tile)) {
      setBoard((b) => ({
        ...b,
        started: true,
        picked: null,
        cleared: [...b.cleared, tile.wordId],
      }));
      return;
    }
    setBoard((b) => ({
      ...b,
      started: true,
      picked: null,
      mistakes: b.mistakes + 1,
      wrong: [picked.key, tile.key],
    }));
    if (wrongTimer.current) clearTimeout(wrongTimer.current);
    wrongTimer.current = setTimeout(() => setBoard((b) => ({ ...b, wrong: [] })), WRONG_MS);
  };

  const frame = (children: ReactNode) => (
    <PlayFrame title={t('study.mode.match')} onExit={onExit}>
      {children}
    </PlayFrame>
  );

  if (terms.length < 3) {
    return frame(<TooFewWords title={t('match.needMoreWords')} onExit={onExit} />);
  }

  if (done) {
    return frame(
      <div className="game-result">
        <h2>{t('match.done')}</h2>
        <p>{t.count('match.timeTaken', board.mistakes, board.seconds, board.mistakes)}</p>
        <GameActions onExit={onExit}>
          <Button variant="primary" onClick={() => setBoard(fresh())}>
            {t('match.playAgain')}
          </Button>
        </GameActions>
      </div>,
    );
  }

  return frame(
    <div className="match-game">
      <div className="game-stats">
        <span>
          {t('match.time')} <strong data-testid="match-time">{board.seconds}s</strong>
        </span>
        <span>
          {t('match.mistakes')} <strong>{board.mistakes}</strong>
        </span>
        <span>{t.count('match.pairs', pairs, pairs)}</span>
        <span>
          {t('match.cleared')}{' '}
          <strong>
            {board.cleared.length} / {pairs}
          </strong>
        </span>
      </div>
      <p className="study-hint">{t('match.hint')}</p>
      <div className="match-board">
        {board.tiles.map((tile) => {
          const cleared = board.cleared.includes(tile.wordId);
          return (
            <button
              key={tile.key}
              type="button"
              data-kind={tile.kind}
              className={cx(
                'match-tile',
                tile.kind === 'meaning' && 'match-tile--meaning',
                board.picked === tile.key && 'is-picked',
                board.wrong.includes(tile.key) && 'is-wrong',
                cleared && 'is-cleared',
              )}
              disabled={cleared}
              aria-pressed={board.picked === tile.key}
              onClick={() => click(tile)}
            >
              {tile.text}
            </button>
          );
        })}
      </div>
    </div>,
  );
}
