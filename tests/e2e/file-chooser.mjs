// The GTK file chooser of the real program, driven through the X server with
// xdotool as a user would: shared by the test files that open or save a file.
import { execFileSync } from 'node:child_process';

import { waitFor } from './harness.mjs';

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function chooserWindow(title) {
  return waitFor(
    () => {
      try {
        return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0];
      } catch {
        return null; // not shown yet
      }
    },
    { message: `the "${title}" chooser` },
  );
}
// Gives the chooser the keyboard focus (there is no window manager to do it) and
// waits until the X server reports it, so that no keystroke reaches the main window.
async function focusChooser(title) {
  const win = await chooserWindow(title);
  await waitFor(() => {
    try {
      xdotool('windowfocus', win);
      return xdotool('getwindowfocus') === win;
    } catch {
      return false;
    }
  }, { message: `the keyboard focus on "${title}"` });
  return win;
}

function stillShown(title) {
  try {
    xdotool('search', '--onlyvisible', '--name', `^${title}$`);
    return true;
  } catch {
    return false;
  }
}

// Types a path where the chooser takes one and presses Enter, as a user would.
// A chooser that maps before its widgets take keys drops the first strokes, so
// the whole entry is typed again (replacing what is there) until it closes.
async function typePathInto(title, path, { location }) {
  await waitFor(async () => {
    await focusChooser(title);
    if (location) xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', '5', path);
    xdotool('key', 'Return');
    return waitFor(() => !stillShown(title), { timeout: 3000, message: 'the chooser to take the path' }).then(() => true, () => false);
  }, { message: `"${title}" to take ${path}` });
}

// Open: Ctrl+L shows the location field, where the typed path and Enter choose the file.
export const chooseInOpenDialog = (path) => typePathInto('Open File', path, { location: true });
// Save: the name field has the focus with the suggested name; a full path replaces it.
export const answerSaveDialog = (path) => typePathInto('Save File', path, { location: false });

export async function cancelDialog(title) {
  await waitFor(async () => {
    await focusChooser(title);
    xdotool('key', 'Escape');
    return waitFor(() => !stillShown(title), { timeout: 3000, message: 'the chooser to close' }).then(() => true, () => false);
  }, { message: `"${title}" to close` });
}
