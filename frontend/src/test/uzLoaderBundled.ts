// Unit tests switch languages synchronously: the Uzbek table is bundled here.
import type { MessageTable } from '../i18n/uzLoader';
import { uz } from '../i18n/uz';

export type { MessageTable };

export const bundledUzbek: MessageTable | undefined = uz;

export function loadUzbek(): Promise<MessageTable> {
  return Promise.resolve(uz);
}
