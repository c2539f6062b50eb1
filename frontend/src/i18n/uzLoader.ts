// The Uzbek table is a chunk of its own, fetched when the learner chooses Uzbek.
import type { MessageKey } from './en';

export type MessageTable = Readonly<Record<MessageKey, string>>;

/** A table already in the bundle; the unit tests swap in a module that has one. */
export const bundledUzbek: MessageTable | undefined = undefined;

export async function loadUzbek(): Promise<MessageTable> {
  return (await import('./uz')).uz;
}
