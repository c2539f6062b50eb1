import { afterEach, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBackend } from '../test/fakeBackend';
import { setTransport } from '../shell/bridge';
import { errorTitle, errorTone } from '../i18n';
import { toAppError } from '../shell/appError';
import { authStore } from '../stores/authStore';
import { toastStore } from '../stores/toastStore';
import { AccountCard } from './SettingsCards';

afterEach(() => {
  cleanup();
  setTransport(null);
  toastStore.getState().clear();
});

it('shows a failed sign-out as a failure, after leaving the workspace', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  const failure = { code: 'IO', message: 'File operation failed: busy', transient: false };
  const backend = fakeBackend();
  backend.answer('auth_logout', () => {
    throw failure;
  });
  authStore.setState({
    phase: 'authenticated',
    user: { id: 'u1', email: 'a@b.uz', displayName: '' },
  });

  render(<AccountCard />);
  fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));

  // The reload behind the sign-in screen has no back end here either; only the sign-out's own
  // failure matters. The toasts went with the workspace: the sign-in screen shows it instead.
  await waitFor(() => expect(authStore.getState().signOutError).toMatchObject({ code: 'IO' }));
  expect(authStore.getState().phase).toBe('unauthenticated');
  expect(errorTone(authStore.getState().signOutError!)).toBe('error');
  const saveTitle = errorTitle(toAppError(failure), 'save');
  expect(toastStore.getState().toasts.map((t) => t.message)).not.toContain(saveTitle);
});
