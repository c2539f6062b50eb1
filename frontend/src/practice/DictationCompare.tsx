import { useState } from 'react';
import { Button, Field, Modal, Textarea } from '../kit';
import { useT } from '../i18n';
import { diffWords, scoreDiff, TOKEN_LIMIT, type DiffOp } from './diffWords';
import { TRANSCRIPT_LIMIT } from './practiceState';

export interface DictationCompareProps {
  /** The learner's dictation: the note's current plain text. */
  noteText: () => string;
  initialTranscript: string;
  onSave: (transcript: string) => void;
  onClose: () => void;
}

function Operation({ op }: { op: DiffOp }) {
  switch (op.kind) {
    case 'same':
      return <span className="diff diff--same">{op.actual}</span>;
    case 'missing':
      return (
        <ins className="diff diff--missing">
          <strong>{op.expected}</strong>
        </ins>
      );
    case 'extra':
      return <del className="diff diff--extra">{op.actual}</del>;
    case 'changed':
      return (
        <span className="diff diff--changed">
          <del>{op.actual}</del>
          {' \u2192 '}
          <ins>{op.expected}</ins>
        </span>
      );
  }
}

function Comparison({ ops }: { ops: DiffOp[] }) {
  const t = useT();
  const score = scoreDiff(ops);
  const pills: Array<[string, number, string, string]> = [
    ['\u2713', score.matched, t('practice.matched'), 'matched'],
    ['+', score.missing, t('practice.missing'), 'missing'],
    ['-', score.extra, t('practice.extra'), 'extra'],
    ['\u21c4', score.different, t('practice.different'), 'different'],
  ];
  return (
    <div className="compare__result" aria-live="polite">
      <div className="compare__score">
        <span className="compare__accuracy">{`${score.accuracy}%`}</span>
        <span className="compare__label">{t('practice.accuracy')}</span>
        {pills
          .filter(([, count], index) => index === 0 || count > 0)
          .map(([sign, count, label, kind]) => (
            <span key={kind} className="compare__pill" data-kind={kind}>
              {`${sign} ${count} ${label}`}
            </span>
          ))}
      </div>
      <p className="compare__legend">{t('practice.legend')}</p>
      <p className="compare__words">
        {ops.map((op, index) => (
          <span key={index}>
            <Operation op={op} />{' '}
          </span>
        ))}
      </p>
    </div>
  );
}

/** Compares a pasted transcript with the note, word by word. */
export function DictationCompare({
  noteText,
  initialTranscript,
  onSave,
  onClose,
}: DictationCompareProps) {
  const t = useT();
  const [text, setText] = useState(initialTranscript);
  const [ops, setOps] = useState<DiffOp[] | null>(null);
  const [tooLong, setTooLong] = useState(false);

  const compare = () => {
    onSave(text);
    const result = diffWords(text, noteText());
    setOps(result);
    setTooLong(result === null);
  };

  return (
    <Modal
      open
      size="lg"
      title={t('practice.compare')}
      onClose={onClose}
      footer={
        <>
          <Button
            onClick={() => {
              onSave(text);
              onClose();
            }}
          >
            {t('practice.saveClose')}
          </Button>
          <Button variant="primary" disabled={text.trim() === ''} onClick={compare}>
            {t('practice.compare')}
          </Button>
        </>
      }
    >
      <Field label={t('practice.transcript')} description={t('practice.compareHint', TOKEN_LIMIT)}>
        {({ id, describedBy }) => (
          <Textarea
            id={id}
            aria-describedby={describedBy}
            rows={7}
            maxLength={TRANSCRIPT_LIMIT}
            value={text}
            onValueChange={(value) => {
              setText(value);
              setOps(null);
              setTooLong(false);
            }}
          />
        )}
      </Field>
      {tooLong && (
        <p className="compare__alert" role="alert">
          {t('practice.tooLong', TOKEN_LIMIT)}
        </p>
      )}
      {ops && <Comparison ops={ops} />}
    </Modal>
  );
}
