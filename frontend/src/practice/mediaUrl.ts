import { invokeCommand } from '../shell/ipcClient';
import { assetUrl } from '../shell/bridge';

/**
 * The address a media element or the PDF viewer loads a local file from: the loopback media
 * server's URL, else the shell's asset protocol. Both the desktop window and the browser mode
 * have the back end's media server; the path itself is the last resort, for a page without
 * either.
 */
export async function resolveMediaUrl(path: string): Promise<string> {
  try {
    return await invokeCommand<string>('media_register', { path });
  } catch (error) {
    console.error('[media] the streaming server refused the file', error);
    return assetUrl(path) ?? path;
  }
}
