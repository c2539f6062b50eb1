import type { AnyExtension } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import { Placeholder } from '@tiptap/extensions';
import { DocumentEnds } from './documentEnds';
import { SelectionBlocks } from './selectionBlocks';
import { DragMove } from './dragMove';
import { FocusWord } from './focusWord';
import { NoteHighlight } from './highlight';
import { isAllowedLink } from './link';
import { ListeningStatus } from './listeningStatus';
import { Spellcheck, type SpellChecker } from './spellcheckSlot';

/** The extensions that make a note's document, one list per editor. */
export function buildEditorExtensions(
  placeholder: string,
  spellChecker: SpellChecker | null,
  spellcheckOn: () => boolean,
): AnyExtension[] {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        defaultProtocol: 'https',
        protocols: [],
        isAllowedUri: (url, ctx) => isAllowedLink(url) && ctx.defaultValidate(url),
        HTMLAttributes: { rel: 'noopener noreferrer nofollow', target: '_blank' },
      },
    }),
    Placeholder.configure({ placeholder }),
    NoteHighlight,
    ListeningStatus,
    FocusWord,
    DragMove,
    DocumentEnds,
    SelectionBlocks,
    Spellcheck.configure({ checker: spellChecker, isEnabled: spellcheckOn }),
  ];
}
