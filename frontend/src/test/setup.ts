import { configure } from '@testing-library/dom';

// waitFor and findBy give up after a second by default; a busy two-core machine can take longer
// to render a whole screen. A condition that never comes still fails, only later.
configure({ asyncUtilTimeout: 10_000 });
