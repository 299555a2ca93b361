// The "AI Models" dialog: the list of configured models, the default, and a connection test.
// Every edit produces new settings at once; the library window stores and saves them.
import { Bot, CircleCheck, Plus, Star, Trash2, TriangleAlert } from '../icons';
import { useEffect, useState } from 'preact/hooks';
import type { AiModel, ProviderId, Settings } from '../model/types';
import { useSecretProtection, useSecretProtectionNotice } from '../model/secretProtection';
import { Modal } from '../library/Modal';
import {
  addModel, changeProvider, removeModel, setDefaultModel, subscribeTestStatus, testModel, testStatusOf, updateModel,
  type ModelChanges,
} from './modelSettings';
import { providerInfo, providerTable } from './providers';
import './ai-models.css';

function useTestStatusVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => subscribeTestStatus(() => setVersion((v) => v + 1)), []);
  return version;
}

export function AiModelsDialog(props: {
  settings: Settings;
  // Why the last save of the API keys failed, or empty; onSaveAgain retries it.
  keysNotSaved?: string;
  onChange: (next: Settings) => void;
  onSaveAgain?: () => void;
  onClose: () => void;
}) {
  const { settings, onChange } = props;
  const keysNotSaved = props.keysNotSaved ?? '';
  useTestStatusVersion();
  const protection = useSecretProtection();
  // Asked again after each failed or mended save: the keyring may have been unlocked meanwhile.
  const notice = useSecretProtectionNotice(keysNotSaved);
  return (
    <Modal labelledBy="ai-models-title" describedBy="ai-models-subtitle" class="ai-models-dialog" onClose={props.onClose}>
      <header class="dialog-header ai-models-header">
        <div>
          <h2 id="ai-models-title">AI Models</h2>
          <p id="ai-models-subtitle" class="ai-models-subtitle">
            Add any model — cloud or a local Ollama server. Pick a default for AI-mode snippets.
          </p>
        </div>
        <button type="button" class="button" onClick={props.onClose}>
          Close
        </button>
      </header>
      <div class="ai-models-scroll">
        {(keysNotSaved !== '' || notice !== '') && (
          <div class="ai-models-warning" role="alert">
            <TriangleAlert size={16} aria-hidden="true" />
            <p>{keysNotSaved !== '' ? `API keys were not saved: ${keysNotSaved}` : notice}</p>
            {keysNotSaved !== '' && props.onSaveAgain && (
              <button type="button" class="button" onClick={props.onSaveAgain}>
                Save again
              </button>
            )}
          </div>
        )}
        {settings.models.length === 0 ? (
          <div class="ai-models-empty">
            <Bot size={28} aria-hidden="true" />
            <p>No models yet. Add a cloud model with an API key, or a local Ollama model.</p>
          </div>
        ) : (
          <ul class="ai-model-list">
            {settings.models.map((model) => (
              <ModelCard
                key={model.id}
                model={model}
                isDefault={model.id === settings.activeModelId}
                onUpdate={(changes) => onChange(updateModel(settings, model.id, changes))}
                onProvider={(provider) => onChange(changeProvider(settings, model.id, provider))}
                onRemove={() => onChange(removeModel(settings, model.id))}
                onSetDefault={() => onChange(setDefaultModel(settings, model.id))}
              />
            ))}
          </ul>
        )}
        <button type="button" class="button ai-add-model" onClick={() => onChange(addModel(settings))}>
          <Plus size={16} aria-hidden="true" />
          Add model
        </button>
        <p class="ai-models-note">
          API keys are encrypted on this device with {protection}. They are never written in
          plaintext and never included in exports. Local Ollama models keep every request on your machine.
        </p>
      </div>
    </Modal>
  );
}

function ModelCard(props: {
  model: AiModel;
  isDefault: boolean;
  onUpdate: (changes: ModelChanges) => void;
  onProvider: (provider: ProviderId) => void;
  onRemove: () => void;
  onSetDefault: () => void;
}) {
  const { model, isDefault } = props;
  const info = providerInfo(model.provider);
  const status = testStatusOf(model.id);
  const testing = status?.state === 'testing';
  const fieldId = (name: string) => `ai-model-${model.id}-${name}`;
  return (
    <li class={`ai-model-card${isDefault ? ' is-default' : ''}`}>
      <div class="ai-model-card-head">
        <input
          class="ai-model-label"
          type="text"
          value={model.label}
          placeholder="Model nickname"
          aria-label="Model nickname"
          onInput={(e) => props.onUpdate({ label: e.currentTarget.value })}
        />
        {isDefault ? (
          <button type="button" class="button ai-default is-on" aria-pressed="true" disabled>
            <Star size={15} fill="currentColor" aria-hidden="true" />
            Default
          </button>
        ) : (
          <button type="button" class="button ai-default" onClick={props.onSetDefault}>
            <Star size={15} aria-hidden="true" />
            Set default
          </button>
        )}
        <button type="button" class="icon-button framed ai-remove" aria-label={`Remove ${model.label}`} title={`Remove ${model.label}`} onClick={props.onRemove}>
          <Trash2 size={16} aria-hidden="true" />
        </button>
      </div>
      <div class="ai-model-fields">
        <label class="field" for={fieldId('provider')}>
          <span>Provider</span>
          <select id={fieldId('provider')} value={model.provider} onChange={(e) => props.onProvider(e.currentTarget.value as ProviderId)}>
            {providerTable.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <label class="field" for={fieldId('model')}>
          <span>Model name</span>
          <input
            id={fieldId('model')}
            type="text"
            value={model.model}
            placeholder={info.modelPlaceholder}
            spellcheck={false}
            autocomplete="off"
            onInput={(e) => props.onUpdate({ model: e.currentTarget.value })}
          />
        </label>
        <label class="field" for={fieldId('key')}>
          <span>{info.needsKey ? 'API key' : 'API key (optional)'}</span>
          <input
            id={fieldId('key')}
            type="password"
            value={model.apiKey}
            placeholder={info.keyPlaceholder}
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => props.onUpdate({ apiKey: e.currentTarget.value })}
          />
        </label>
        {info.baseUrlLabel !== '' && (
          <label class="field" for={fieldId('url')}>
            <span>{info.baseUrlLabel}</span>
            <input
              id={fieldId('url')}
              type="text"
              inputMode="url"
              value={model.baseUrl}
              placeholder={info.defaultBaseUrl}
              spellcheck={false}
              autocomplete="off"
              onInput={(e) => props.onUpdate({ baseUrl: e.currentTarget.value })}
            />
          </label>
        )}
      </div>
      <p class="ai-model-hint">{info.hint}</p>
      <div class="ai-test-row">
        {/* aria-disabled rather than disabled: a focused button that turns disabled drops the
            keyboard focus out of the dialog, and with it Escape and Tab. */}
        <button
          type="button"
          class={`button${testing ? ' is-disabled' : ''}`}
          aria-disabled={testing ? 'true' : undefined}
          onClick={() => {
            if (!testing) void testModel(model);
          }}
        >
          {testing ? 'Testing...' : 'Test connection'}
        </button>
        {status && (
          <span class={`ai-test-status is-${status.state}`} role="status">
            {status.state === 'ok' && <CircleCheck size={15} aria-hidden="true" />}
            {status.state === 'error' && <TriangleAlert size={15} aria-hidden="true" />}
            {status.message}
          </span>
        )}
      </div>
    </li>
  );
}
