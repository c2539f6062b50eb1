import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Search } from 'lucide-react';
import { getLanguage, useT } from '../i18n';
import { Kbd, Spinner, useAsync, useDebounced } from '../kit';
import { searchGlobal } from '../shell/ipcClient';
import { useShortcuts } from '../shortcuts/useShortcuts';
import { buildPaletteGroups } from './paletteRows';
import './palette.css';

export const SEARCH_LIMIT = 6;
const MIN_SEARCH = 2;

export interface CommandPaletteProps {
  query: string;
  onQueryChange: (query: string) => void;
  onClose: () => void;
  onAddWord: (word: string) => void;
}

export function CommandPalette({ query, onQueryChange, onClose, onAddWord }: CommandPaletteProps) {
  const t = useT();
  const input = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState(0);

  const searched = useDebounced(query.trim(), 220);
  const searching = searched.length >= MIN_SEARCH;
  const search = useAsync(
    searching ? () => searchGlobal(searched, SEARCH_LIMIT) : null,
    [searched],
    {
      keepPrevious: true,
    },
  );
  // An answer to an older text is held but never shown.
  const results = searching && search.data?.query === searched ? search.data : null;
  const running = searching && search.loading;

  const groups = useMemo(
    () =>
      buildPaletteGroups(query, results, {
        t,
        locale: getLanguage(),
        close: onClose,
        addWord: onAddWord,
      }),
    [query, results, t, onClose, onAddWord],
  );
  const rows = useMemo(() => groups.flatMap((g) => g.rows), [groups]);
  // A list that shrank moves the active row to its new last row, and it stays there when the
  // list grows again.
  const lastRow = Math.max(0, rows.length - 1);
  if (active > lastRow) setActive(lastRow);
  const activeIndex = rows.length === 0 ? -1 : Math.min(active, lastRow);
  const activeId = activeIndex >= 0 ? rows[activeIndex].id : undefined;

  useShortcuts({ cancel: onClose });

  useEffect(() => {
    const previous = document.activeElement;
    const box = dialog.current;
    input.current?.focus();
    return () => {
      // Closing gives the focus back to where it was (the note being written, a button), unless
      // the row that ran has already put it somewhere else.
      const now = document.activeElement;
      const lost = now === null || now === document.body || box?.contains(now);
      if (lost && previous instanceof HTMLElement && previous.isConnected) previous.focus();
    };
  }, []);

  useEffect(() => {
    if (activeId === undefined) return;
    document.getElementById(activeId)?.scrollIntoView?.({ block: 'nearest' });
  }, [activeId]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (rows.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setActive((activeIndex + step + rows.length) % rows.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (activeIndex >= 0) rows[activeIndex].run();
    }
  };

  let index = 0;
  return (
    <div
      className="palette-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label={t('nav.search')}
        onKeyDown={(e) => {
          // The rows are reached with the arrows; Tab keeps the focus in the input instead of
          // leaving the dialog for the page behind it.
          if (e.key === 'Tab') {
            e.preventDefault();
            input.current?.focus();
          }
        }}
      >
        <div className="palette__box">
          <Search size={16} aria-hidden="true" />
          <input
            ref={input}
            className="palette__input"
            role="combobox"
            aria-expanded="true"
            aria-controls="palette-list"
            aria-activedescendant={activeId}
            aria-label={t('palette.placeholder')}
            placeholder={t('palette.placeholder')}
            value={query}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => onQueryChange(e.target.value)}
            onKeyDown={onKeyDown}
          />
          {running && <Spinner size={14} label={t('common.loading')} />}
        </div>
        <ul id="palette-list" role="listbox" className="palette__list scroll-y">
          {groups.map((group) => (
            <li key={group.key} className="palette__group" role="presentation">
              <div className="palette__grouptitle" role="presentation">
                {group.title}
              </div>
              <ul role="group" aria-label={group.title}>
                {group.rows.map((row) => {
                  const selected = index++ === activeIndex;
                  const Icon = row.icon;
                  return (
                    <li
                      key={row.id}
                      id={row.id}
                      role="option"
                      className="palette__row"
                      aria-selected={selected}
                      data-active={selected ? 'true' : 'false'}
                    >
                      <button
                        type="button"
                        className="palette__hit"
                        tabIndex={-1}
                        onClick={row.run}
                      >
                        <Icon size={16} className="palette__icon" aria-hidden="true" />
                        <span className="palette__text">
                          <span className="palette__rowlabel">{row.label}</span>
                          {row.detail != null && (
                            <span className="palette__rowdetail">{row.detail}</span>
                          )}
                        </span>
                        {row.shortcut && <Kbd>{row.shortcut}</Kbd>}
                      </button>
                    </li>
                  );
                })}
              </ul>
            </li>
          ))}
          {rows.length === 0 && (
            <li className="palette__none" role="presentation">
              {searching && !running ? t('search.noResults', searched) : t('search.hint')}
            </li>
          )}
        </ul>
        <div className="palette__foot">
          <span>{t('palette.hint')}</span>
          {results?.truncated && <span>{t('search.truncated')}</span>}
        </div>
      </div>
    </div>
  );
}
