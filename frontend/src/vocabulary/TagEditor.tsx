import { useState } from 'react';
import { Plus, X } from 'lucide-react';
import { useT } from '../i18n';
import { IconButton, Input, ToggleChip } from '../kit';
import type { Tag } from './vocabularyApi';
import { addTypedName, extraTagNames, offeredTags, toggleName } from './vocabularyLists';

export interface TagEditorProps {
  selected: string[];
  known: Tag[];
  onChange: (next: string[]) => void;
}

/** Chooses a word's tag names among the known tags, or types new ones. */
export function TagEditor({ selected, known, onChange }: TagEditorProps) {
  const t = useT();
  const [typed, setTyped] = useState('');
  const lower = (text: string) => text.toLocaleLowerCase();
  const selectedKeys = new Set(selected.map(lower));

  const add = () => {
    onChange(addTypedName(selected, typed));
    setTyped('');
  };

  return (
    <div className="tag-editor">
      <div className="chips">
        {offeredTags(known).map((tag) => {
          const on = selectedKeys.has(lower(tag.name));
          return (
            <ToggleChip
              key={tag.id}
              on={on}
              color={tag.color}
              onToggle={() => onChange(toggleName(selected, tag.name))}
            >
              {tag.name}
            </ToggleChip>
          );
        })}
        {extraTagNames(selected, known).map((name) => (
          <span key={name} className="chip chip--static" data-on="true" aria-pressed="true">
            {name}
            <button
              type="button"
              className="chip__remove"
              aria-label={`${name} — ${t('common.delete')}`}
              onClick={() => onChange(selected.filter((n) => n !== name))}
            >
              <X size={11} aria-hidden="true" />
            </button>
          </span>
        ))}
      </div>
      <div className="tag-editor__new">
        <Input
          value={typed}
          placeholder={t('vocab.newTag')}
          aria-label={t('vocab.newTag')}
          onValueChange={setTyped}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}
        />
        <IconButton label={t('vocab.newTag')} icon={<Plus size={14} />} onClick={add} />
      </div>
    </div>
  );
}
