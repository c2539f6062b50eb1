/** The back end's error kinds, in their order; membership decides what an IPC error object is. */
export const ERROR_CODES = [
  'DATABASE',
  'NOT_FOUND',
  'VALIDATION',
  'DUPLICATE',
  'OFFLINE',
  'PROVIDER_UNAVAILABLE',
  'NO_RESULT',
  'BAD_RESPONSE',
  'QUOTA',
  'IO',
  'INVALID_BACKUP',
  'INTERNAL',
] as const;

export type ErrorCode = (typeof ERROR_CODES)[number];

const NETWORK_CODES: ReadonlySet<ErrorCode> = new Set([
  'OFFLINE',
  'PROVIDER_UNAVAILABLE',
  'QUOTA',
  'BAD_RESPONSE',
]);

export const UNEXPECTED_FAILURE = 'an unexpected failure occurred';

/** The front end's one error object; mirrors the back end's IPC error object. */
export class AppError extends Error {
  override readonly name = 'AppError';
  readonly code: ErrorCode;
  readonly transient: boolean;

  constructor(code: ErrorCode, message: string, transient = false) {
    super(message);
    this.code = code;
    this.transient = transient;
  }

  /** Network-type failures get the warning tone; BAD_RESPONSE counts although never transient. */
  get isNetwork(): boolean {
    return NETWORK_CODES.has(this.code);
  }
}

function isErrorCode(value: unknown): value is ErrorCode {
  return typeof value === 'string' && (ERROR_CODES as readonly string[]).includes(value);
}

/** Turns whatever a failed call or step produced into an AppError; never throws. */
export function toAppError(value: unknown): AppError {
  if (value instanceof AppError) return value;
  if (typeof value === 'object' && value !== null) {
    const o = value as { code?: unknown; message?: unknown; transient?: unknown };
    if (isErrorCode(o.code) && typeof o.message === 'string') {
      return new AppError(o.code, o.message, o.transient === true);
    }
  }
  if (value instanceof Error) return new AppError('INTERNAL', value.message);
  if (typeof value === 'string' && value.trim() !== '') return new AppError('INTERNAL', value);
  return new AppError('INTERNAL', UNEXPECTED_FAILURE);
}
