import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { Button, Field, Input, Modal } from '../kit';
import type { VocabularyFolder, VocabularyGroup } from './vocabularyApi';

export type NameDialogProps = (
  | { kind: 'group'; group: VocabularyGroup | null }
  | { kind: 'folder'; folder: VocabularyFolder | null }
) & {
  customTitle?: string;
  customHint?: string;
  confirmLabel?: string;
  /** Answers true when the dialog may close. */
  onSave: (name: string) => Promise<boolean>;
  onClose: () => void;
};

/** The one-field dialog that names a new or existing group or folder. */
export function NameDialog(props: NameDialogProps) {
  const t = useT();
  const record = props.kind === 'group' ? props.group : props.folder;
  const [name, setName] = useState(record?.name ?? '');
  const [saving, run] = useClosingAction(props.onClose);
  const trimmed = name.trim();

  const title =
    props.customTitle ??
    (props.kind === 'group'
      ? t(record ? 'vocab.groups.rename' : 'vocab.groups.create')
      : t(record ? 'vocab.folders.rename' : 'vocab.folders.create'));

  const save = async () => {
    if (trimmed) await run(() => props.onSave(trimmed));
  };

  return (
    <Modal
      open
      size="sm"
      title={title}
      onClose={props.onClose}
      footer={
        <>
          <Button onClick={props.onClose}>{t('common.cancel')}</Button>
          <Button
            variant="primary"
            disabled={!trimmed}
            loading={saving}
            onClick={() => void save()}
          >
            {props.confirmLabel ?? t('common.save')}
          </Button>
        </>
      }
    >
      {props.customHint && <p className="name-dialog__hint">{props.customHint}</p>}
      <NameField
        label={t(props.kind === 'group' ? 'vocab.groups.name' : 'vocab.folders.name')}
        value={name}
        onValueChange={setName}
        onEnter={() => void save()}
      />
    </Modal>
  );
}

/**
 * Runs a dialog's action once at a time: busy while it runs, and the dialog closes when the
 * action answers true. A dialog the learner closed meanwhile closes nothing: the close would hit
 * whatever dialog was opened since.
 */
export function useClosingAction(onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const run = async (action: () => Promise<boolean>) => {
    if (busy) return;
    setBusy(true);
    const close = await action().finally(() => setBusy(false));
    if (close && shown.current) onClose();
  };
  return [busy, run] as const;
}

/** The name box of a naming dialog; Enter submits. */
export function NameField({
  label,
  value,
  onValueChange,
  onEnter,
}: {
  label: string;
  value: string;
  onValueChange: (value: string) => void;
  onEnter: () => void;
}) {
  return (
    <Field label={label}>
      {({ id }) => (
        <Input
          id={id}
          autoFocus
          maxLength={60}
          value={value}
          onValueChange={onValueChange}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              onEnter();
            }
          }}
        />
      )}
    </Field>
  );
}
