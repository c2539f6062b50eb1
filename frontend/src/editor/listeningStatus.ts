import { Mark, mergeAttributes } from '@tiptap/core';

export const LISTENING_STATUSES = ['unknown', 'unsure', 'correct', 'important'] as const;
export type ListeningStatusValue = (typeof LISTENING_STATUSES)[number];

export function listeningStatus(value: unknown): ListeningStatusValue {
  return LISTENING_STATUSES.find((s) => s === value) ?? 'unsure';
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    listeningStatus: {
      setListeningStatus: (status: ListeningStatusValue) => ReturnType;
      /** Removes the mark where the selection already carries that status, else sets it. */
      toggleListeningStatus: (status: ListeningStatusValue) => ReturnType;
      unsetListeningStatus: () => ReturnType;
    };
  }
}

/**
 * How sure the learner is of a word heard in listening practice:
 * `<span class="listen" data-listening>`. A character carries at most one status.
 */
export const ListeningStatus = Mark.create({
  name: 'listeningStatus',

  addAttributes() {
    return {
      status: {
        default: 'unsure',
        parseHTML: (element: HTMLElement) =>
          listeningStatus(element.getAttribute('data-listening')),
        renderHTML: (attributes: { status?: unknown }) => ({
          'data-listening': listeningStatus(attributes.status),
        }),
      },
    };
  },

  parseHTML() {
    return [{ tag: 'span[data-listening]' }];
  },

  renderHTML({ HTMLAttributes }) {
    return ['span', mergeAttributes({ class: 'listen' }, HTMLAttributes), 0];
  },

  addCommands() {
    return {
      setListeningStatus:
        (status) =>
        ({ commands }) =>
          commands.setMark(this.name, { status }),
      toggleListeningStatus:
        (status) =>
        ({ commands }) =>
          commands.toggleMark(this.name, { status }),
      unsetListeningStatus:
        () =>
        ({ commands }) =>
          commands.unsetMark(this.name),
    };
  },
});
