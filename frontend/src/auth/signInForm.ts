import { AppError } from '../shell/appError';
import type { MessageKey } from '../i18n';

export type AuthMode = 'signIn' | 'signUp';
export type AuthAction = AuthMode | 'google';

export const MIN_PASSWORD_CHARS = 8;
const MAX_EMAIL_CHARS = 254;

/** A plausible address: no blanks, one "@", something before it, a dotted domain after it. */
export function isPlausibleEmail(email: string): boolean {
  if (/\s/u.test(email) || email.length > MAX_EMAIL_CHARS) return false;
  const parts = email.split('@');
  if (parts.length !== 2) return false;
  const [local = '', domain = ''] = parts;
  return (
    local.length > 0 &&
    domain.length >= 3 &&
    domain.includes('.') &&
    !domain.startsWith('.') &&
    !domain.endsWith('.')
  );
}

export interface FormProblem {
  key: MessageKey;
  args: unknown[];
}

/** The first local problem of the form, or null when it may be sent. */
export function checkSignInForm(
  mode: AuthMode,
  email: string,
  password: string,
): FormProblem | null {
  const trimmed = email.trim();
  if (trimmed === '') return { key: 'auth.errorEmailRequired', args: [] };
  if (!isPlausibleEmail(trimmed)) return { key: 'auth.errorInvalidEmail', args: [] };
  if (password === '') return { key: 'auth.errorPasswordRequired', args: [] };
  if (mode === 'signUp' && [...password].length < MIN_PASSWORD_CHARS) {
    return { key: 'auth.errorPasswordShort', args: [MIN_PASSWORD_CHARS] };
  }
  return null;
}

const NETWORK_CODES = new Set(['OFFLINE', 'PROVIDER_UNAVAILABLE', 'BAD_RESPONSE', 'QUOTA']);

/** The one message a failed sign-in, registration or Google sign-in shows. */
export function signInErrorKey(action: AuthAction, error: unknown): MessageKey {
  if (!(error instanceof AppError)) return 'auth.errorGeneric';
  if (NETWORK_CODES.has(error.code)) return 'auth.errorOffline';
  if (error.code === 'DUPLICATE')
    return action === 'google' ? 'auth.errorGeneric' : 'auth.errorEmailTaken';
  if (error.code === 'VALIDATION') {
    if (action === 'signIn') return 'auth.errorBadCredentials';
    if (action === 'signUp') return 'auth.errorCheckDetails';
    return 'auth.errorGoogle';
  }
  return 'auth.errorGeneric';
}
