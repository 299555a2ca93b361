// The passcode verifier and the encrypted form of the library file (PBKDF2-SHA-256 + AES-256-GCM).
import { isRecord, normalizeLibrary } from './library';
import type { Library } from './types';

export interface EncryptedLibrary {
  version: 2;
  encrypted: true;
  algorithm: 'AES-GCM';
  kdf: 'PBKDF2-SHA256';
  iterations: number;
  salt: string;
  iv: string;
  data: string;
}

export const PBKDF2_ITERATIONS = 250000;
const SALT_BYTES = 16;
const IV_BYTES = 12;

const subtle = () => globalThis.crypto.subtle;
const utf8 = new TextEncoder();

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) throw new Error('Invalid Base64 text');
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await subtle().digest('SHA-256', utf8.encode(text)));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// `encrypted: true` is the one member that marks a library file as encrypted.
export function isEncryptedLibrary(value: unknown): value is EncryptedLibrary {
  return isRecord(value) && value.encrypted === true;
}

async function deriveKey(passcode: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const material = await subtle().importKey('raw', utf8.encode(passcode), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

// A fresh salt and nonce are drawn for every call unless given (fixed values are for tests).
export async function encryptLibrary(
  library: Library,
  passcode: string,
  fixed?: { salt: Uint8Array; iv: Uint8Array },
): Promise<EncryptedLibrary> {
  const salt = fixed?.salt ?? globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const iv = fixed?.iv ?? globalThis.crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const key = await deriveKey(passcode, salt, PBKDF2_ITERATIONS);
  const sealed = await subtle().encrypt({ name: 'AES-GCM', iv: iv as BufferSource }, key, utf8.encode(JSON.stringify(library)));
  return {
    version: 2,
    encrypted: true,
    algorithm: 'AES-GCM',
    kdf: 'PBKDF2-SHA256',
    iterations: PBKDF2_ITERATIONS,
    salt: bytesToBase64(salt),
    iv: bytesToBase64(iv),
    data: bytesToBase64(new Uint8Array(sealed)),
  };
}

// Throws on a wrong passcode, damaged data or a plaintext that is not a library. The stored
// `iterations` member is not read: every library is written with the same count, and a damaged or
// tampered count must not be able to stall the page in a huge key derivation.
export async function decryptLibrary(encrypted: EncryptedLibrary, passcode: string): Promise<Library> {
  const iterations = PBKDF2_ITERATIONS;
  const salt = base64ToBytes(String(encrypted.salt));
  const iv = base64ToBytes(String(encrypted.iv));
  const data = base64ToBytes(String(encrypted.data));
  const key = await deriveKey(passcode, salt, iterations);
  const plain = await subtle().decrypt({ name: 'AES-GCM', iv: iv as BufferSource }, key, data as BufferSource);
  return normalizeLibrary(JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain)));
}

// The passcode verifier kept in passcode.sha256 (or its browser-storage key): a self-describing
// text "pbkdf2-sha256$<rounds>$<salt>$<hash>" with Base64 salt and hash, so that the file alone
// costs an attacker a slow derivation per guess. Files written by older versions hold the bare
// 64-hex SHA-256 of the passcode; they are still read and replaced at the next unlock.
export const VERIFIER_ROUNDS = 600000;
const VERIFIER_PREFIX = 'pbkdf2-sha256';
const VERIFIER_BYTES = 32;
// A damaged or planted count must not stall the page in a huge derivation.
const MAX_VERIFIER_ROUNDS = 5000000;

interface ParsedVerifier {
  rounds: number;
  salt: Uint8Array;
  hash: Uint8Array;
}

function parseVerifier(text: string): ParsedVerifier | null {
  const parts = text.split('$');
  if (parts.length !== 4 || parts[0] !== VERIFIER_PREFIX || !/^[1-9][0-9]{0,9}$/.test(parts[1])) return null;
  const rounds = Number(parts[1]);
  if (rounds > MAX_VERIFIER_ROUNDS) return null;
  try {
    const salt = base64ToBytes(parts[2]);
    const hash = base64ToBytes(parts[3]);
    if (salt.length < 16 || hash.length !== VERIFIER_BYTES) return null;
    return { rounds, salt, hash };
  } catch {
    return null;
  }
}

async function deriveVerifierBits(passcode: string, salt: Uint8Array, rounds: number): Promise<Uint8Array> {
  const material = await subtle().importKey('raw', utf8.encode(passcode), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle().deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: rounds },
    material,
    VERIFIER_BYTES * 8,
  );
  return new Uint8Array(bits);
}

// A fresh verifier of the passcode, with a new random salt.
export async function makeVerifier(passcode: string, rounds = VERIFIER_ROUNDS): Promise<string> {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const hash = await deriveVerifierBits(passcode, salt, rounds);
  return `${VERIFIER_PREFIX}$${rounds}$${bytesToBase64(salt)}$${bytesToBase64(hash)}`;
}

// Written in the current form with the current rounds; anything else is replaced at the next
// successful unlock.
export function isCurrentVerifier(text: string): boolean {
  return parseVerifier(text)?.rounds === VERIFIER_ROUNDS;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

// True when the passcode matches the stored text: a verifier, or the older bare SHA-256 in hex
// (compared exactly: upper-case digits or a line break after them match nothing).
export async function checkVerifier(stored: string, passcode: string): Promise<boolean> {
  if (/^[0-9a-f]{64}$/.test(stored)) return (await sha256Hex(passcode)) === stored;
  const parsed = parseVerifier(stored);
  if (!parsed) return false;
  return sameBytes(await deriveVerifierBits(passcode, parsed.salt, parsed.rounds), parsed.hash);
}
