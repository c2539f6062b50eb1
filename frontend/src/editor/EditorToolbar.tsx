import { useState, type ReactNode } from 'react';
import type { Editor } from '@tiptap/core';
import {
  Bold,
  Eraser,
  Highlighter,
  Italic,
  Link2,
  Link2Off,
  List,
  ListOrdered,
  Pilcrow,
  Quote,
  Redo2,
  Strikethrough,
  Underline,
  Undo2,
} from 'lucide-react';
import { IconButton } from '../kit';
import { useT } from '../i18n';
import { shortcutLabel } from '../shortcuts';
import { clearFormatting } from './formatting';
import { HIGHLIGHT_COLORS, highlightColor, type HighlightColor } from './highlight';
import { LinkDialog } from './LinkDialog';
import { useEditorSnapshot } from './useEditorSnapshot';

const HEADINGS = [1, 2, 3] as const;

interface ToolbarState {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  bulletList: boolean;
  orderedList: boolean;
  quote: boolean;
  link: boolean;
  heading: number | null;
  highlight: HighlightColor | null;
  canUndo: boolean;
  canRedo: boolean;
}

function readToolbar(editor: Editor): ToolbarState {
  const level = HEADINGS.find((l) => editor.isActive('heading', { level: l })) ?? null;
  return {
    bold: editor.isActive('bold'),
    italic: editor.isActive('italic'),
    underline: editor.isActive('underline'),
    strike: editor.isActive('strike'),
    bulletList: editor.isActive('bulletList'),
    orderedList: editor.isActive('orderedList'),
    quote: editor.isActive('blockquote'),
    link: editor.isActive('link'),
    heading: level,
    highlight: editor.isActive('highlight')
      ? highlightColor(editor.getAttributes('highlight').color)
      : null,
    canUndo: editor.can().undo(),
    canRedo: editor.can().redo(),
  };
}

/** Buttons that stay together on one row; a narrow toolbar wraps between groups only. */
function Group({ label, children }: { label?: string; children: ReactNode }) {
  return (
    <span className="toolbar__group" role={label ? 'group' : undefined} aria-label={label}>
      {children}
    </span>
  );
}

export function EditorToolbar({ editor }: { editor: Editor }) {
  const t = useT();
  const state = useEditorSnapshot(editor, readToolbar);
  const [linking, setLinking] = useState(false);
  const chain = () => editor.chain().focus();
  const highlightKeys = shortcutLabel('highlight');

  return (
    <div className="toolbar" role="toolbar" aria-label={t('toolbar.group')}>
      <div className="toolbar__rows">
        <Group>
          <IconButton
            size="sm"
            label={t('toolbar.undo')}
            shortcut="Ctrl+Z"
            icon={<Undo2 size={15} />}
            disabled={!state.canUndo}
            onClick={() => chain().undo().run()}
          />
          <IconButton
            size="sm"
            label={t('toolbar.redo')}
            shortcut="Ctrl+Shift+Z"
            icon={<Redo2 size={15} />}
            disabled={!state.canRedo}
            onClick={() => chain().redo().run()}
          />
        </Group>
        <Group>
          <IconButton
            size="sm"
            label={t('toolbar.bold')}
            shortcut="Ctrl+B"
            icon={<Bold size={15} />}
            active={state.bold}
            onClick={() => chain().toggleBold().run()}
          />
          <IconButton
            size="sm"
            label={t('toolbar.italic')}
            shortcut="Ctrl+I"
            icon={<Italic size={15} />}
            active={state.italic}
            onClick={() => chain().toggleItalic().run()}
          />
          <IconButton
            size="sm"
            label={t('toolbar.underline')}
            shortcut="Ctrl+U"
            icon={<Underline size={15} />}
            active={state.underline}
            onClick={() => chain().toggleUnderline().run()}
          />
          <IconButton
            size="sm"
            label={t('toolbar.strike')}
            icon={<Strikethrough size={15} />}
            active={state.strike}
            onClick={() => chain().toggleStrike().run()}
          />
        </Group>
        <Group>
          <IconButton
            size="sm"
            label={t('toolbar.body')}
            icon={<Pilcrow size={15} />}
            active={state.heading === null}
            onClick={() => chain().setParagraph().run()}
          />
          {HEADINGS.map((level) => (
            <IconButton
              key={level}
              size="sm"
              className="toolbar__heading"
              label={t('toolbar.heading', level)}
              icon={`H${level}`}
              active={state.heading === level}
              onClick={() => chain().toggleHeading({ level }).run()}
            />
          ))}
        </Group>
        <Group>
          <IconButton
            size="sm"
            label={t('toolbar.bulletList')}
            icon={<List size={15} />}
            active={state.bulletList}
            onClick={() => chain().toggleBulletList().run()}
          />
          <IconButton
            size="sm"
            label={t('toolbar.orderedList')}
            icon={<ListOrdered size={15} />}
            active={state.orderedList}
            onClick={() => chain().toggleOrderedList().run()}
          />
          <IconButton
            size="sm"
            label={t('toolbar.quote')}
            icon={<Quote size={15} />}
            active={state.quote}
            onClick={() => chain().toggleBlockquote().run()}
          />
        </Group>
        <Group label={t('toolbar.highlight')}>
          {HIGHLIGHT_COLORS.map((color) => (
            <IconButton
              key={color}
              size="sm"
              className="swatch"
              data-color={color}
              label={t('toolbar.highlightWith', t(`color.${color}`))}
              shortcut={highlightKeys}
              icon={<span className="swatch__dot" />}
              active={state.highlight === color}
              onClick={() => chain().toggleHighlight({ color }).run()}
            />
          ))}
          <IconButton
            size="sm"
            label={t('toolbar.removeHighlight')}
            icon={<Highlighter size={15} />}
            disabled={state.highlight === null}
            onClick={() => chain().unsetHighlight().run()}
          />
        </Group>
        <Group>
          {state.link ? (
            <IconButton
              size="sm"
              label={t('toolbar.removeLink')}
              icon={<Link2Off size={15} />}
              active
              onClick={() => chain().unsetLink().run()}
            />
          ) : (
            <IconButton
              size="sm"
              label={t('toolbar.addLink')}
              icon={<Link2 size={15} />}
              onClick={() => {
                editor.commands.focus();
                setLinking(true);
              }}
            />
          )}
          <IconButton
            size="sm"
            label={t('toolbar.clearFormat')}
            icon={<Eraser size={15} />}
            onClick={() => clearFormatting(editor)}
          />
        </Group>
      </div>
      {linking && (
        <LinkDialog
          onClose={() => setLinking(false)}
          onSubmit={(href) => chain().extendMarkRange('link').setLink({ href }).run()}
        />
      )}
    </div>
  );
}
