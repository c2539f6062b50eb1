import { configure } from '@testing-library/dom';
import { vi } from 'vitest';

// waitFor and findBy give up after a second by default; a busy two-core machine can take longer
// to render a whole screen or load a module. A condition that never comes still fails, only later.
const PATIENT_WAIT_MS = 10_000;
configure({ asyncUtilTimeout: PATIENT_WAIT_MS });

// Vitest's own waitFor has the same one-second default and no setting for it.
const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(
    callback,
    typeof options === 'number' ? options : { timeout: PATIENT_WAIT_MS, ...options },
  )) as typeof vi.waitFor;
