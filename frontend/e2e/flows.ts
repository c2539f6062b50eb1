import type { Page } from 'playwright-core';

/** Calls a back-end command with the page's own session token; resolves with status and body. */
export async function invokeFromPage(
  page: Page,
  command: string,
  args: Record<string, unknown> = {},
): Promise<{ status: number; body: unknown }> {
  return page.evaluate(
    async ({ command, args }) => {
      const token = sessionStorage.getItem('pavendor.token') ?? '';
      const response = await fetch(`/ipc/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      let body: unknown = text;
      try {
        body = JSON.parse(text);
      } catch {
        // Plain-text rejection.
      }
      return { status: response.status, body };
    },
    { command, args },
  );
}

/** False when the back end rejects the command name itself. */
export async function hasCommand(page: Page, command: string): Promise<boolean> {
  const { body } = await invokeFromPage(page, command, {});
  return !(typeof body === 'string' && body.includes('not found') && body.includes(command));
}

export async function fillSignIn(page: Page, email: string, password: string): Promise<void> {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
}

/** Signs in through the form and waits for the workspace. */
export async function signIn(
  page: Page,
  email = 'ada@example.com',
  password = 'correct horse',
): Promise<void> {
  await page.locator('.auth__card').waitFor();
  await fillSignIn(page, email, password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.locator('.app[data-ready="true"]').waitFor();
}
