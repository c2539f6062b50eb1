import { memo, useLayoutEffect, useMemo, useRef } from 'react';
import type { MouseEvent as ReactMouseEvent } from 'react';
import { applyMarks, rectOf, type Rect } from './marks';
import type { HighlightColor } from './readingStorage';
import {
  readingParagraphs,
  readingWordKey,
  splitReadingWords,
  textTokenKey,
  type ReadingSegment,
} from './readingWords';

export interface TextViewProps {
  body: string;
  /** Text size in rem. */
  size: number;
  unknown: ReadonlySet<string>;
  highlights: ReadonlyMap<string, HighlightColor>;
  onWordClick(word: string, anchor: Rect): void;
}

// Drawn once per body; marks are attributes that change without drawing the words again.
const Paragraphs = memo(function Paragraphs({
  paragraphs,
}: {
  paragraphs: readonly (readonly ReadingSegment[])[];
}) {
  return paragraphs.map((segments, p) => (
    <p key={p} className="reading-text__para">
      {segments.map((segment, s) =>
        segment.word ? (
          <span
            key={s}
            className="rw"
            data-w={readingWordKey(segment.text)}
            data-k={textTokenKey(p, s)}
          >
            {segment.text}
          </span>
        ) : (
          segment.text
        ),
      )}
    </p>
  ));
});

/** A plain text reflowed into paragraphs, every word clickable. */
export function TextView({ body, size, unknown, highlights, onWordClick }: TextViewProps) {
  const articleRef = useRef<HTMLElement>(null);
  const paragraphs = useMemo(() => readingParagraphs(body).map(splitReadingWords), [body]);

  useLayoutEffect(() => {
    if (articleRef.current) applyMarks(articleRef.current, unknown, highlights);
  }, [paragraphs, unknown, highlights]);

  const onClick = (e: ReactMouseEvent<HTMLElement>) => {
    const word = (e.target as Element).closest<HTMLElement>('.rw');
    if (!word?.dataset.w) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    onWordClick(word.dataset.w, rectOf(word.getBoundingClientRect()));
  };

  return (
    <div className="reading-text">
      <article
        ref={articleRef}
        className="reading-text__article"
        style={{ fontSize: `${size}rem` }}
        onClick={onClick}
      >
        <Paragraphs paragraphs={paragraphs} />
      </article>
    </div>
  );
}
