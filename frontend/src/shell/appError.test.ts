import { describe, expect, it } from 'vitest';
import { AppError, ERROR_CODES, UNEXPECTED_FAILURE, toAppError } from './appError';

describe('toAppError', () => {
  const cases: Array<[string, unknown, string, string, boolean]> = [
    [
      'IPC error object',
      { code: 'QUOTA', message: 'limit', transient: true },
      'QUOTA',
      'limit',
      true,
    ],
    [
      'transient as text',
      { code: 'OFFLINE', message: 'm', transient: 'true' },
      'OFFLINE',
      'm',
      false,
    ],
    ['transient missing', { code: 'IO', message: 'disk' }, 'IO', 'disk', false],
    ['unknown code', { code: 'TEAPOT', message: 'lost' }, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['lower-case code', { code: 'quota', message: 'x' }, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['message not text', { code: 'IO', message: 42 }, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['platform error', new TypeError('boom'), 'INTERNAL', 'boom', false],
    [
      'plain text kept untrimmed',
      ' Command x not found ',
      'INTERNAL',
      ' Command x not found ',
      false,
    ],
    ['blank text', '   ', 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['null', null, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['undefined', undefined, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['number', 7, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['empty object', {}, 'INTERNAL', UNEXPECTED_FAILURE, false],
    ['array', ['DATABASE'], 'INTERNAL', UNEXPECTED_FAILURE, false],
  ];

  it.each(cases)('%s', (_name, input, code, message, transient) => {
    const error = toAppError(input);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('AppError');
    expect([error.code, error.message, error.transient]).toEqual([code, message, transient]);
  });

  it('returns an AppError unchanged', () => {
    const error = new AppError('NOT_FOUND', 'That note');
    expect(toAppError(error)).toBe(error);
  });

  it('accepts every back-end code and marks the network ones', () => {
    const network = ERROR_CODES.filter((code) => toAppError({ code, message: '' }).isNetwork);
    expect(network).toEqual(['OFFLINE', 'PROVIDER_UNAVAILABLE', 'BAD_RESPONSE', 'QUOTA']);
    for (const code of ERROR_CODES) expect(toAppError({ code, message: 'm' }).code).toBe(code);
  });
});
