import { create } from 'zustand';

/**
 * The note whose title field takes the keyboard focus when its editor shows it: a note the
 * learner has just created, so that typing goes into it. The field clears it once focused.
 */
export const titleFocusStore = create<{ noteId: string | null }>()(() => ({ noteId: null }));
