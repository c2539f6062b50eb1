import { describe, expect, it } from 'vitest';
import { AppError, type ErrorCode } from '../shell/appError';
import { checkSignInForm, isPlausibleEmail, signInErrorKey, type AuthAction } from './signInForm';

describe('isPlausibleEmail', () => {
  it.each([
    ['a@b.c', true],
    ['ada@example.com', true],
    ['a@bc', false],
    ['a@.bc', false],
    ['a@bc.', false],
    ['@b.co', false],
    ['a@b@c.co', false],
    ['a b@c.co', false],
    ['a@b.c\u00a0', false],
    [`${'a'.repeat(249)}@b.co`, true],
    [`${'a'.repeat(250)}@b.co`, false],
  ])('%s -> %s', (email, ok) => {
    expect(isPlausibleEmail(email)).toBe(ok);
  });
});

describe('checkSignInForm', () => {
  const emoji8 = '\u{1F600}'.repeat(8);
  it.each([
    ['signIn', '', 'x', 'auth.errorEmailRequired'],
    ['signIn', '   ', 'x', 'auth.errorEmailRequired'],
    ['signIn', 'ada@example', 'x', 'auth.errorInvalidEmail'],
    ['signIn', '  ada@example.com  ', 'x', null],
    ['signIn', 'ada@example.com', '', 'auth.errorPasswordRequired'],
    ['signIn', 'ada@example.com', '   ', null],
    ['signUp', 'ada@example.com', '1234567', 'auth.errorPasswordShort'],
    ['signUp', 'ada@example.com', '12345678', null],
    // eight code points, sixteen UTF-16 units
    ['signUp', 'ada@example.com', emoji8, null],
    ['signUp', 'ada@example.com', emoji8.slice(2), 'auth.errorPasswordShort'],
  ] as const)('%s %j %j -> %s', (mode, email, password, key) => {
    const problem = checkSignInForm(mode, email, password);
    expect(problem?.key ?? null).toBe(key);
    if (key === 'auth.errorPasswordShort') expect(problem?.args).toEqual([8]);
  });
});

describe('signInErrorKey', () => {
  const row = (code: ErrorCode): Array<[AuthAction, ErrorCode]> =>
    (['signIn', 'signUp', 'google'] as const).map((a) => [a, code]);
  const expected: Record<ErrorCode, [string, string, string]> = {
    DUPLICATE: ['auth.errorEmailTaken', 'auth.errorEmailTaken', 'auth.errorGeneric'],
    VALIDATION: ['auth.errorBadCredentials', 'auth.errorCheckDetails', 'auth.errorGoogle'],
    OFFLINE: ['auth.errorOffline', 'auth.errorOffline', 'auth.errorOffline'],
    PROVIDER_UNAVAILABLE: ['auth.errorOffline', 'auth.errorOffline', 'auth.errorOffline'],
    BAD_RESPONSE: ['auth.errorOffline', 'auth.errorOffline', 'auth.errorOffline'],
    QUOTA: ['auth.errorOffline', 'auth.errorOffline', 'auth.errorOffline'],
    DATABASE: ['auth.errorGeneric', 'auth.errorGeneric', 'auth.errorGeneric'],
    NOT_FOUND: ['auth.errorGeneric', 'auth.errorGeneric', 'auth.errorGeneric'],
    NO_RESULT: ['auth.errorGeneric', 'auth.errorGeneric', 'auth.errorGeneric'],
    IO: ['auth.errorGeneric', 'auth.errorGeneric', 'auth.errorGeneric'],
    INVALID_BACKUP: ['auth.errorGeneric', 'auth.errorGeneric', 'auth.errorGeneric'],
    INTERNAL: ['auth.errorGeneric', 'auth.errorGeneric', 'auth.errorGeneric'],
  };
  it('chooses the text by code and action', () => {
    for (const code of Object.keys(expected) as ErrorCode[]) {
      const got = row(code).map(([action]) => signInErrorKey(action, new AppError(code, 'm')));
      expect([code, ...got]).toEqual([code, ...expected[code]]);
    }
  });
  it('gives the generic text for anything that is not an AppError', () => {
    for (const action of ['signIn', 'signUp', 'google'] as const) {
      expect(signInErrorKey(action, new Error('x'))).toBe('auth.errorGeneric');
      expect(signInErrorKey(action, { code: 'VALIDATION', message: 'x' })).toBe(
        'auth.errorGeneric',
      );
    }
  });
});
