// The four AI services the page can talk to, in the order of the provider list.
import type { ProviderId } from '../model/types';

export interface ProviderInfo {
  id: ProviderId;
  label: string;
  // A model of this provider cannot be used without an API key.
  needsKey: boolean;
  // Used when a model's baseUrl is blank; also the address field's placeholder. Empty: the back
  // end picks its own address.
  defaultBaseUrl: string;
  // Caption of the address field; empty means the provider has no address field.
  baseUrlLabel: string;
  modelPlaceholder: string;
  keyPlaceholder: string;
  hint: string;
}

// Default addresses match the back end's defaults.
export const OPENAI_DEFAULT_BASE_URL = 'https://api.openai.com/v1';
export const OLLAMA_DEFAULT_BASE_URL = 'http://127.0.0.1:11434';
export const ANTHROPIC_DEFAULT_BASE_URL = 'https://api.anthropic.com';
// The Gemini row keeps an empty default (the back end supplies it); this is the address it uses.
export const GEMINI_BACKEND_BASE_URL = 'https://generativelanguage.googleapis.com';

export const providerTable: readonly ProviderInfo[] = [
  {
    id: 'gemini',
    label: 'Google Gemini',
    needsKey: true,
    defaultBaseUrl: '',
    baseUrlLabel: '',
    modelPlaceholder: 'gemini-2.5-flash',
    keyPlaceholder: 'Paste your Gemini API key',
    hint: 'Cloud vision model from Google AI Studio.',
  },
  {
    id: 'openai',
    label: 'OpenAI compatible',
    needsKey: true,
    defaultBaseUrl: OPENAI_DEFAULT_BASE_URL,
    baseUrlLabel: 'Base URL',
    modelPlaceholder: 'gpt-4o-mini',
    keyPlaceholder: 'Paste your API key',
    hint: 'Works with OpenAI, OpenRouter, Groq, LM Studio, and other /chat/completions endpoints.',
  },
  {
    id: 'ollama',
    label: 'Ollama (local)',
    needsKey: false,
    defaultBaseUrl: OLLAMA_DEFAULT_BASE_URL,
    baseUrlLabel: 'Server URL',
    modelPlaceholder: 'llama3.2-vision',
    keyPlaceholder: 'Optional bearer token',
    hint: 'Runs fully offline on your machine. Use a vision-capable model and keep Ollama running.',
  },
  {
    id: 'anthropic',
    label: 'Anthropic Claude',
    needsKey: true,
    defaultBaseUrl: ANTHROPIC_DEFAULT_BASE_URL,
    baseUrlLabel: 'Base URL',
    modelPlaceholder: 'claude-sonnet-4-6',
    keyPlaceholder: 'Paste your Anthropic API key',
    hint: 'Cloud vision model from the Anthropic Console.',
  },
];

export const providerIds: readonly ProviderId[] = providerTable.map((p) => p.id);

export function isProviderId(value: unknown): value is ProviderId {
  return typeof value === 'string' && (providerIds as readonly string[]).includes(value);
}

export function providerInfo(id: ProviderId): ProviderInfo {
  return providerTable.find((p) => p.id === id) ?? providerTable[0];
}
