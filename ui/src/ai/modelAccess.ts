// The page's one road to an AI model: why a model cannot be used yet, and one prompt with one
// picture sent through the back end's ai_generate.
import { inDesktopShell } from '../bridge';
import { Commands, type AiGenerateRequest } from '../model/commands';
import type { ProviderId } from '../model/types';
import { providerInfo } from './providers';

/** The members of a configured model that using it needs. */
export interface ModelFields {
  label: string;
  provider: ProviderId;
  model: string;
  apiKey: string;
  baseUrl: string;
}

export const NO_MODEL = 'Add an AI model in settings before using AI snippets.';
export const DESKTOP_ONLY = 'AI snippets are only available in the desktop app.';

const blank = (text: unknown) => typeof text !== 'string' || text.trim() === '';

export function modelProblem(model: ModelFields | null | undefined): string | null {
  if (!model) return NO_MODEL;
  if (blank(model.model)) return `Add a model name for "${model.label}" in AI settings.`;
  if (providerInfo(model.provider).needsKey && blank(model.apiKey)) return `Add an API key for "${model.label}" in AI settings.`;
  return null;
}

export function splitDataUrl(dataUrl: string): { mimeType: string; data: string } {
  const comma = dataUrl.indexOf(',');
  const head = comma < 0 ? dataUrl : dataUrl.slice(0, comma);
  const data = comma < 0 ? '' : dataUrl.slice(comma + 1);
  const match = /^data:(.+);base64$/.exec(head);
  return { mimeType: match ? match[1] : 'image/png', data };
}

export const AI_TEMPERATURE = 0.35;
export const AI_MAX_TOKENS = 900;

export type { AiGenerateRequest };

export type GenerateCall = (request: AiGenerateRequest) => Promise<unknown>;

const backEnd = new Commands();
const callBackEnd: GenerateCall = (request) => backEnd.aiGenerate(request);

const trimmed = (text: unknown) => (typeof text === 'string' ? text.trim() : '');

/** The trimmed reply; rejects with an Error (the page's texts) or the back end's failure text. */
export async function generateWithModel(
  model: ModelFields,
  prompt: string,
  dataUrl: string,
  options: { desktop?: boolean; call?: GenerateCall } = {},
): Promise<string> {
  const { mimeType, data } = splitDataUrl(dataUrl);
  if (!(options.desktop ?? inDesktopShell)) throw new Error(DESKTOP_ONLY);
  const provider = providerInfo(model.provider);
  const result = await (options.call ?? callBackEnd)({
    provider: model.provider,
    model: trimmed(model.model),
    baseUrl: trimmed(model.baseUrl) || provider.defaultBaseUrl,
    apiKey: trimmed(model.apiKey),
    prompt,
    imageBase64: data,
    mimeType,
    temperature: AI_TEMPERATURE,
    maxTokens: AI_MAX_TOKENS,
  });
  const reply = typeof result === 'string' ? result.trim() : '';
  if (!reply) throw new Error(`${provider.label} returned an empty response.`);
  return reply;
}
