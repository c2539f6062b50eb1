import { useState, type InputHTMLAttributes } from 'react';
import { Input } from '../kit';

/** The age a text stands for: the whole number it starts with when above 0, else none. */
export function parseAge(text: string): number | null {
  const digits = /^\d+/.exec(text.trim());
  if (!digits) return null;
  const age = Number(digits[0]);
  return Number.isSafeInteger(age) && age > 0 ? age : null;
}

/** The empty text stands for "no value" in the optional text settings. */
export const orNull = (text: string): string | null => (text === '' ? null : text);

export interface CommitFieldProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'value' | 'onChange' | 'onBlur' | 'onKeyDown'
> {
  value: string;
  /** Called with the trimmed draft when it differs from the current value. */
  onCommit: (text: string) => void;
}

/** A text input that writes on leaving or on Enter, and shows the store's value otherwise. */
export function CommitField({ value, onCommit, ...rest }: CommitFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);

  const commit = () => {
    if (draft !== null && draft.trim() !== value) onCommit(draft.trim());
    setDraft(null);
  };

  return (
    <Input
      {...rest}
      value={draft ?? value}
      onValueChange={setDraft}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        commit();
      }}
    />
  );
}
