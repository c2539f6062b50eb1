import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from 'react';
import type { Editor } from '@tiptap/core';
import { TextSelection, type Transaction } from '@tiptap/pm/state';
import { useT } from '../../i18n';
import { useFloating, type Box } from '../../kit/floating';
import { wordKey } from '../../kit/textStats';
import { useShortcuts } from '../../shortcuts';
import { uiStore } from '../../stores/uiStore';
import { termAtPosition } from '../terms';
import {
  nextSpellError,
  refreshSpelling,
  spellErrorAt,
  unmarkRange,
  type SpellError,
  type SpellcheckOptions,
} from './spellcheckPlugin';
import { plainApostrophes } from './words';
import './spellcheck.css';

const EDGE = 8;
const BELOW_WORD = 8;
/** Pixels a press may move and still count as a click. */
const CLICK_SLOP = 4;

interface OpenMenu extends SpellError {
  /** The word's start, or the pointer as a box of no size. */
  anchor: Box;
  gap: number;
  byKeyboard: boolean;
}

interface Point {
  x: number;
  y: number;
}

function spellOptions(editor: Editor): SpellcheckOptions | null {
  const extension = editor.extensionManager.extensions.find((e) => e.name === 'pavendorSpellcheck');
  return extension ? (extension.options as SpellcheckOptions) : null;
}

const isEnabled = (editor: Editor) => spellOptions(editor)?.isEnabled() ?? false;

const atPointer = (x: number, y: number): Box => ({ left: x, right: x, top: y, bottom: y });

/** The box of the character at a position, or the document's top left corner. */
function boxAt(editor: Editor, position: number): Box {
  try {
    const { left, right, top, bottom } = editor.view.coordsAtPos(position);
    return { left, right, top, bottom };
  } catch {
    const box = editor.view.dom.getBoundingClientRect();
    return atPointer(box.left, box.top);
  }
}

/** The spelling menu of the note editor: corrections for a marked word, and F7 to the next one. */
export function SpellMenu({ editor }: { editor: Editor }) {
  const t = useT();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [suggestions, setSuggestions] = useState<string[] | null>(null);
  const [hint, setHint] = useState<Box | null>(null);
  const current = useRef<OpenMenu | null>(null);
  const openToken = useRef(0);
  const focusedToken = useRef(0);

  const close = useCallback(() => {
    const closing = current.current;
    if (!closing) return;
    current.current = null;
    openToken.current += 1;
    setMenu(null);
    setSuggestions(null);
    if (closing.byKeyboard && !editor.isDestroyed) editor.view.focus();
  }, [editor]);

  const open = useCallback(
    (error: SpellError, anchor: Box, byKeyboard: boolean) => {
      const token = openToken.current + 1;
      openToken.current = token;
      const opened = { ...error, anchor, gap: byKeyboard ? BELOW_WORD : 0, byKeyboard };
      current.current = opened;
      setHint(null);
      setSuggestions(null);
      setMenu(opened);
      const checker = spellOptions(editor)?.checker;
      if (!checker) {
        setSuggestions([]);
        return;
      }
      void checker.suggest(error.word).then((list) => {
        if (openToken.current === token) setSuggestions(list);
      });
    },
    [editor],
  );

  // A menu belongs to the editor it was opened in.
  useEffect(() => close, [editor, close]);

  // Opening by pointer.
  useEffect(() => {
    const dom = editor.view.dom;
    const errorUnder = (event: MouseEvent) => {
      if (!isEnabled(editor)) return null;
      const found = editor.view.posAtCoords({ left: event.clientX, top: event.clientY });
      return found ? spellErrorAt(editor.state, found.pos) : null;
    };
    const onContextMenu = (event: MouseEvent) => {
      const error = errorUnder(event);
      if (!error) return;
      event.preventDefault();
      open(error, atPointer(event.clientX, event.clientY), false);
    };
    // A left click is told from its press and release, not from a click event: the caret that
    // the press puts into the word unmarks it, the marked element is drawn again, and the
    // browser then sends no click at all.
    let pressed: (Point & { error: SpellError }) | null = null;
    const onPress = (event: MouseEvent) => {
      pressed = null;
      if (!dom.contains(event.target as Node)) return;
      if (event.button !== 0 || event.detail !== 1) return;
      if (event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
      const error = errorUnder(event);
      if (error) pressed = { error, x: event.clientX, y: event.clientY };
    };
    const onRelease = (event: MouseEvent) => {
      const press = pressed;
      pressed = null;
      if (!press || event.button !== 0) return;
      // A press that became a drag selects text instead.
      const moved = Math.hypot(event.clientX - press.x, event.clientY - press.y);
      if (moved > CLICK_SLOP || window.getSelection()?.isCollapsed === false) return;
      open(press.error, atPointer(event.clientX, event.clientY), false);
    };
    dom.addEventListener('contextmenu', onContextMenu);
    // Seen before the editor handles the press, while the word under the pointer is as drawn.
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('mouseup', onRelease);
    return () => {
      dom.removeEventListener('contextmenu', onContextMenu);
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('mouseup', onRelease);
    };
  }, [editor, open]);

  useEffect(() => {
    const onTransaction = ({ transaction }: { transaction: Transaction }) => {
      if (transaction.docChanged) setHint(null);
      if (!transaction.docChanged && !transaction.selectionSet) return;
      const shown = current.current;
      if (shown && !shown.byKeyboard && !transaction.docChanged) {
        // The press that opened the menu also puts the cursor into its word, after the menu and
        // on a busy page too late to be told from other selection changes by its origin.
        const { from, to } = transaction.selection;
        if (from >= shown.from && to <= shown.to) return;
      }
      close();
    };
    editor.on('transaction', onTransaction);
    return () => {
      editor.off('transaction', onTransaction);
    };
  }, [editor, close]);

  useShortcuts({
    nextSpelling: () => {
      if (editor.isDestroyed || !isEnabled(editor)) return true;
      const error = nextSpellError(editor.state);
      if (!error) {
        close();
        setHint(boxAt(editor, editor.state.selection.head));
        return true;
      }
      const { view } = editor;
      view.dispatch(
        view.state.tr
          .setSelection(TextSelection.create(view.state.doc, error.from, error.to))
          .scrollIntoView(),
      );
      // Placed once the scroll has settled, so that its scroll event does not close the menu.
      requestAnimationFrame(() => {
        if (!editor.isDestroyed) open(error, boxAt(editor, error.from), true);
      });
      return true;
    },
  });

  const shown = menu !== null;
  const {
    ref: box,
    place: menuPlace,
    style: menuStyle,
  } = useFloating<HTMLDivElement>(menu?.anchor ?? null, {
    side: 'below',
    align: 'start',
    gap: menu?.gap ?? 0,
    margin: EDGE,
  });
  const { ref: hintBox, style: hintStyle } = useFloating<HTMLDivElement>(menu ? null : hint, {
    side: 'below',
    align: 'start',
    gap: BELOW_WORD,
    margin: EDGE,
  });

  // Bound as the menu is drawn, not after the next paint: an Escape pressed the moment the menu
  // shows must already close it.
  useLayoutEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    };
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) close();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, [shown, close, box]);

  useLayoutEffect(() => {
    const element = box.current;
    if (!menu || !element) return;
    if (menu.byKeyboard && suggestions !== null && focusedToken.current !== openToken.current) {
      focusedToken.current = openToken.current;
      element.querySelector('button')?.focus({ preventScroll: true });
    }
  }, [menu, suggestions, box]);

  const replace = (text: string) => {
    if (!menu) return;
    close();
    const { state } = editor;
    if (menu.to > state.doc.content.size) return;
    if (state.doc.textBetween(menu.from, menu.to) !== menu.word) return;
    const tr = state.tr.insertText(text, menu.from, menu.to);
    // The old mark would stretch over the suggestion until the next check, and F7 would stop
    // on the word just corrected.
    editor.view.dispatch(unmarkRange(tr, state, menu.from, menu.from + text.length));
    editor.view.focus();
  };

  const lookUp = () => {
    if (!menu) return;
    close();
    const found = termAtPosition(editor.state, menu.from);
    if (found) uiStore.getState().lookUp(found.term, found.context);
  };

  const ignoreAll = () => {
    if (!menu) return;
    close();
    spellOptions(editor)?.checker?.ignore(plainApostrophes(menu.word));
    editor.view.dispatch(refreshSpelling(editor.state.tr));
  };

  const addToVocabulary = () => {
    if (!menu) return;
    close();
    uiStore.getState().lookUp(wordKey(menu.word), null);
  };

  const onMenuKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const buttons = Array.from(event.currentTarget.querySelectorAll('button'));
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0 || buttons.length === 0) return;
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    buttons[(at + step + buttons.length) % buttons.length].focus();
  };

  return (
    <>
      {hint && !menu && (
        <div ref={hintBox} className="practice-hint spell-hint" role="status" style={hintStyle}>
          {t('practice.noErrors')}
        </div>
      )}
      {menu && (
        <div
          ref={box}
          className="menu spell-menu"
          role="dialog"
          aria-label={t('spell.suggestions')}
          data-side={menuPlace?.side}
          style={menuStyle}
          onKeyDown={onMenuKey}
          onMouseDown={(e) => {
            if ((e.target as HTMLElement).closest('button')) e.preventDefault();
          }}
        >
          <div className="spell-menu__title">
            {t('spell.suggestions')}
            {' \u00b7 '}
            <span className="spell-menu__word">{menu.word}</span>
          </div>
          {suggestions === null && <div className="spell-menu__note">{t('spell.checking')}</div>}
          {suggestions?.length === 0 && (
            <div className="spell-menu__note">{t('spell.noSuggestions')}</div>
          )}
          {suggestions?.map((suggestion) => (
            <button
              key={suggestion}
              type="button"
              className="spell-menu__item spell-menu__suggestion"
              onClick={() => replace(suggestion)}
            >
              {suggestion}
            </button>
          ))}
          <div className="spell-menu__divider" role="separator" />
          <button type="button" className="spell-menu__item" onClick={lookUp}>
            {t('dict.lookUp')}
          </button>
          <button type="button" className="spell-menu__item" onClick={ignoreAll}>
            {t('spell.ignoreAll')}
          </button>
          <button type="button" className="spell-menu__item" onClick={addToVocabulary}>
            {t('spell.addToVocabulary')}
          </button>
        </div>
      )}
    </>
  );
}
