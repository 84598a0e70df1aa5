import { describe, expect, it } from 'vitest';
import {
  isCustomModel,
  llmEnvKeyFor,
  maxTemperatureFor,
  modelForOther,
  modelForProvider,
  modelSuggestions,
  normalizeProvider,
} from './llm';

describe('llmEnvKeyFor', () => {
  it.each([
    ['deepseek', 'DEEPSEEK_API_KEY'],
    ['  OpenRouter ', 'OPENROUTER_API_KEY'],
    ['claude-proxy', 'ANTHROPIC_API_KEY'],
    ['gemini', 'GOOGLE_API_KEY'],
    // groq comes before openai: a provider naming both is a groq one
    ['groq-openai', 'GROQ_API_KEY'],
    ['openai-codex', 'OPENAI_API_KEY'],
    ['alibaba-coding-plan', 'DASHSCOPE_API_KEY'],
    ['mistral', 'MISTRAL_API_KEY'],
    ['grok', 'XAI_API_KEY'],
    ['moonshot', 'KIMI_API_KEY'],
    ['zai', 'GLM_API_KEY'],
    ['my-local llm', 'MY_LOCAL_LLM_API_KEY'],
    ['', 'LLM_API_KEY'],
    // the text is matched as it is: "custom" is not folded into ollama here
    ['custom', 'CUSTOM_API_KEY'],
  ])('%j → %s', (provider, key) => expect(llmEnvKeyFor(provider)).toBe(key));
});

describe('maxTemperatureFor', () => {
  it.each([
    ['deepseek-flash', 'deepseek', 2],
    ['claude-opus-5', 'openrouter', 1],
    ['anthropic/claude-fable-5.1', 'openrouter', 1],
    ['gpt-5.5', 'openai', 2],
    ['o3-mini', 'openai', 1],
    ['llama3.2', 'custom', 1],
    ['qwen3', 'ollama', 1],
    ['anything', 'Google', 1],
    ['google/gemini-3.8-flash', 'openrouter', 1],
    ['glm-5.3', 'zai', 2],
    ['', 'deepseek', 2],
  ])('%j with %j stops at %d', (model, provider, max) => expect(maxTemperatureFor(model, provider)).toBe(max));
});

describe('model suggestions', () => {
  it('folds the runtime aliases into the listed providers', () => {
    expect(['openai-api', ' Gemini ', 'kimi-coding-cn', 'custom', 'alibaba'].map(normalizeProvider)).toEqual([
      'openai',
      'google',
      'kimi',
      'ollama',
      'dashscope',
    ]);
  });

  it('takes the first provider family the name holds, "default" for an unknown one, nothing for none', () => {
    expect(modelSuggestions('deepseek')[0]).toBe('deepseek-flash');
    expect(modelSuggestions('openrouter')[0]).toBe('anthropic/claude-fable-5.1');
    expect(modelSuggestions('claude')[0]).toBe('claude-fable-5.1');
    expect(modelSuggestions('qwen')).toEqual(modelSuggestions('dashscope'));
    expect(modelSuggestions('grok')).toEqual(['grok-4.6', 'grok-4.5', 'grok-4.3']);
    expect(modelSuggestions('acme')).toEqual(['default']);
    expect(modelSuggestions('  ')).toEqual([]);
  });
});

describe('picker rules', () => {
  it.each([
    // choosing a provider keeps a model it suggests, else takes its first suggestion
    ['anthropic', 'claude-opus-5', 'claude-opus-5'],
    ['anthropic', 'gpt-5.5', 'claude-fable-5.1'],
    ['acme', 'x', 'default'],
    ['', 'gpt-5.5', ''],
  ])('provider %j with model %j gives %j', (provider, model, next) => expect(modelForProvider(provider, model)).toBe(next));

  it.each([
    ['openai', 'gpt-5.5', false],
    ['openai', 'my-finetune', true],
    ['', 'my-finetune', false],
    ['openai', '', false],
  ])('the free-text box for %j / %j is on: %s', (provider, model, on) => expect(isCustomModel(provider, model)).toBe(on));

  it('choosing "other" clears a suggested model and keeps a typed one', () => {
    expect(modelForOther('openai', 'gpt-5.5')).toBe('');
    expect(modelForOther('openai', 'my-finetune')).toBe('my-finetune');
  });
});
