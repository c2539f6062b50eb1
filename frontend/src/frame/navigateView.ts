import { uiStore, type ViewId } from '../stores/uiStore';

export const NAVIGATE_VIEW_EVENT = 'navigate-view';

/** The views that `navigate-view` may open, in order; `reading` is not among them. */
export const NAVIGABLE_VIEWS: readonly ViewId[] = [
  'dashboard',
  'editor',
  'vocabulary',
  'review',
  'study',
  'writing',
  'speaking',
  'settings',
];

export function isNavigableView(value: unknown): value is ViewId {
  return typeof value === 'string' && (NAVIGABLE_VIEWS as readonly string[]).includes(value);
}

/** Asks the shell to switch to a view (any module may). */
export function navigateView(view: ViewId): void {
  window.dispatchEvent(new CustomEvent(NAVIGATE_VIEW_EVENT, { detail: view }));
}

export function onNavigateView(event: Event): void {
  const detail = (event as CustomEvent<unknown>).detail;
  if (isNavigableView(detail)) uiStore.getState().go(detail);
}
