import type { ReactNode } from 'react';
import { AudioButton, CefrBadge } from '../dictionary/WordHead';
import { useT } from '../i18n';
import { cx } from '../kit';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import { audioOf, exampleOf, levelOf, meaningOf, pronunciationOf } from './studyWords';

/** A word's card, turned by a click or Enter: the word on its front, its meaning on its back. */
export function FlipCard({
  word,
  flipped,
  onFlip,
  action,
  large = false,
}: {
  word: VocabularyItem;
  flipped: boolean;
  onFlip(): void;
  action?: ReactNode;
  large?: boolean;
}) {
  const t = useT();
  const level = levelOf(word);
  const audio = audioOf(word);
  const phonetic = pronunciationOf(word);
  const example = exampleOf(word);
  // Pressing the audio button or the action must not turn the card.
  const foot = (
    <div
      className="flip-card__foot"
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => event.stopPropagation()}
    >
      {audio && <AudioButton url={audio} />}
      {action}
    </div>
  );
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={t('study.previewHint')}
      aria-pressed={flipped}
      className={cx('flip-card', large && 'flip-card--large', flipped && 'is-flipped')}
      onClick={onFlip}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) {
          event.preventDefault();
          onFlip();
        }
      }}
    >
      <div className="flip-card__inner">
        <div className="flip-card__face flip-card__front" aria-hidden={flipped}>
          {level && (
            <span className="flip-card__level">
              <CefrBadge level={level} />
            </span>
          )}
          <div className="flip-card__text">
            <div className="flip-card__word">{word.word}</div>
            {phonetic && <div className="flip-card__phonetic">{phonetic}</div>}
          </div>
          {!flipped && foot}
        </div>
        <div className="flip-card__face flip-card__back" aria-hidden={!flipped}>
          {level && (
            <span className="flip-card__level">
              <CefrBadge level={level} />
            </span>
          )}
          <div className="flip-card__text">
            <div className="flip-card__meaning">{meaningOf(word) ?? word.word}</div>
            {example && <div className="flip-card__example">{example}</div>}
          </div>
          {flipped && foot}
        </div>
      </div>
    </div>
  );
}
