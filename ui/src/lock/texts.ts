// Every text of the passcode lock, the lock screen and the Security & Privacy dialog.

export const MIN_PASSCODE_LENGTH = 4;

export const TEXT = {
  unlockTitle: 'Pravel',
  unlockLine: 'Unlock the encrypted local library.',
  setupTitle: 'Device lock setup',
  setupLine: 'Add an optional password for this device, or close this setup and keep using local device protection.',
  closeSetup: 'Close lock setup',
  newPasscode: 'New passcode',
  confirmPasscode: 'Confirm passcode',
  passcode: 'Passcode',
  createLock: 'Create lock',
  skip: 'Skip for now',
  unlock: 'Unlock',
  reset: 'Reset',
  removeLock: 'Remove passcode lock',
  setupNote:
    'Skipping stores snippets locally without an app-level password. Your OS login and disk encryption still protect the device at rest.',
  tooShort: 'Use at least 4 characters.',
  mismatch: 'Passcodes do not match.',
  incorrect: 'Incorrect passcode.',

  lockButtonLocked: 'Lock the encrypted library',
  lockButtonCreate: 'Create an optional password lock',
  securityButton: 'Open security and privacy notes',
  securityTitle: 'Security & Privacy',
  securityLine: 'Local-only design notes for this build.',
  close: 'Close',
  disableLock: 'Disable password lock',
  signInStart: 'Start Pravel when I sign in',
  signInStartReadFailed: 'Start at sign-in could not be read',
  signInStartFailed: 'Start at sign-in change failed',
  offAppsLabel: 'Expansion off in',
  offAppsHint: 'No shortcut expands while one of these applications has the focus (a password manager, for example).',
  releaseHidden: 'Free memory when hidden',

  // Notifications.
  removeWhileEncrypted: 'Unlock before removing an encrypted lock.',
  changeWhilePending: 'Unlock before changing the lock.',
  createWithoutHash: 'Enter the passcode that encrypted this library.',
  libraryNotLoaded: 'Library file not loaded; the lock stays as it is.',
  lockChangeFailed: 'Lock change failed',
  lockDisabled: 'Password lock disabled',
} as const;

// Shown while wrong passcodes in a row make the next try wait; counted up to whole seconds, and
// in minutes from two minutes on.
export function waitText(milliseconds: number): string {
  const seconds = Math.max(1, Math.ceil(milliseconds / 1000));
  if (seconds < 120) return `Too many attempts. Try again in ${seconds} ${seconds === 1 ? 'second' : 'seconds'}.`;
  return `Too many attempts. Try again in ${Math.ceil(seconds / 60)} minutes.`;
}

export const SECURITY_NOTES = {
  storage: [
    'Storage',
    'Snippets are saved only in the app data folder on this Windows account. Cloud sync, telemetry, remote scripts, and account login are not part of this build.',
  ],
  // Desktop app only.
  hidden: [
    'Hidden window',
    'When the window stays hidden for a while (Free memory when hidden), Pravel closes its view to free memory and forgets the decrypted library: opening the window again asks for the passcode. Shortcuts keep expanding meanwhile, and AI shortcuts work without unlocking, as AI models and keys are not part of the encrypted library.',
  ],
  passwordHeading: 'Optional password',
  passwordOn: 'The library file is encrypted with AES-GCM using a key derived from the password with PBKDF2-SHA256.',
  passwordOff: 'No app password is enabled, so the library file is local plaintext protected by OS account and device encryption.',
  rest: [
    [
      'API keys',
      'API keys for every configured AI model are encrypted at rest with {protection}. They are stored as an opaque blob, never as plaintext, and are excluded from JSON backups. Local Ollama models keep every request on this machine.',
    ],
    [
      'Clipboard',
      'Copy actions happen only when you press Copy. The app does not monitor clipboard contents or store copied text in logs.',
    ],
    [
      'Keyboard scope',
      'The Windows keyboard hook keeps only a short in-memory trigger buffer for slash commands and snippet shortcuts. It does not write keystrokes to disk or send typed text to a server.',
    ],
    [
      'Exports',
      'Exported JSON backups are sensitive. Treat them like documents containing private reusable text and store them somewhere protected.',
    ],
    [
      'Distribution',
      'Before sharing broadly, sign installer artifacts and keep updates pinned to a trusted release channel.',
    ],
  ],
} as const;

// A security note as it reads on this system: the notes name Windows, where Pravel is at home;
// elsewhere they name what is there instead.
export function noteForPlatform(text: string, platform: string): string {
  if (/^Win/i.test(platform)) return text;
  return text
    .replace('on this Windows account', 'on this user account')
    .replace('The Windows keyboard hook', 'The keyboard monitor');
}

// The choices of "Free memory when hidden": seconds, or null for never.
export const RELEASE_CHOICES: readonly [number | null, string][] = [
  [60, 'After 1 minute'],
  [120, 'After 2 minutes'],
  [300, 'After 5 minutes'],
  [900, 'After 15 minutes'],
  [3600, 'After 1 hour'],
  [null, 'Never'],
];
