// Provider and model tables of the LLM picker, the key name of a provider and the temperature
// scale of a model. Shared by the first-run wizard and the agent forms.

export const OTHER_MODEL = '__other__';

/** The providers the picker offers, in its order. */
export const PROVIDERS = [
  'deepseek',
  'openai',
  'anthropic',
  'google',
  'openrouter',
  'groq',
  'ollama',
  'dashscope',
  'kimi',
  'minimax',
  'xai',
  'zai',
] as const;

const MODELS: Record<string, readonly string[]> = {
  deepseek: ['deepseek-flash', 'deepseek-v4-pro'],
  openai: ['gpt-6-astra', 'gpt-5.6-sol', 'gpt-5.6-terra', 'gpt-5.6-luna', 'gpt-5.5', 'gpt-5.4'],
  anthropic: ['claude-fable-5.1', 'claude-opus-5', 'claude-sonnet-5', 'claude-opus-4-8', 'claude-haiku-4-5'],
  google: ['gemini-3.8-flash', 'gemini-3.7-flash', 'gemini-3.1-pro-preview', 'gemini-3.6-flash'],
  openrouter: [
    'anthropic/claude-fable-5.1',
    'anthropic/claude-opus-5',
    'openai/gpt-6-astra',
    'openai/gpt-5.6-sol',
    'google/gemini-3.8-flash',
    'deepseek/deepseek-v4.1-flash',
    'moonshotai/kimi-k3',
    'minimax/minimax-m3',
    'z-ai/glm-5.3',
  ],
  groq: ['openai/gpt-oss-120b', 'openai/gpt-oss-20b', 'qwen/qwen3.8-27b', 'qwen/qwen3.6-27b'],
  ollama: ['llama3.2', 'qwen3', 'gemma3', 'mistral', 'deepseek-r1'],
  dashscope: ['qwen3.8-max', 'qwen3.7-max', 'qwen3.7-plus', 'qwen3.6-plus', 'qwen3.6-flash'],
  kimi: ['kimi-k3', 'kimi-k2.7-code', 'kimi-k2.6', 'kimi-k2.5', 'kimi-k2-thinking'],
  minimax: ['MiniMax-M3', 'MiniMax-M2.7', 'MiniMax-M2.5'],
  xai: ['grok-4.6', 'grok-4.5', 'grok-4.3'],
  zai: ['glm-5.3', 'glm-5.3-flash', 'glm-5.2', 'glm-5.1', 'glm-4.7'],
};

// Where each provider hands out API keys; the picker's link opens it in the default browser.
const KEY_PAGES: Record<string, string> = {
  deepseek: 'https://platform.deepseek.com/api_keys',
  openai: 'https://platform.openai.com/api-keys',
  anthropic: 'https://console.anthropic.com/settings/keys',
  google: 'https://aistudio.google.com/apikey',
  openrouter: 'https://openrouter.ai/keys',
  groq: 'https://console.groq.com/keys',
  ollama: 'https://ollama.com/download',
  dashscope: 'https://dashscope.console.aliyun.com/apiKey',
  kimi: 'https://platform.moonshot.ai/console/api-keys',
  minimax: 'https://platform.minimax.io/user-center/basic-information/interface-key',
  xai: 'https://console.x.ai/',
  zai: 'https://z.ai/manage-apikey/apikey-list',
};

const ALIASES: Record<string, string> = {
  'openai-api': 'openai',
  'openai-codex': 'openai',
  gemini: 'google',
  alibaba: 'dashscope',
  'alibaba-coding-plan': 'dashscope',
  'kimi-coding': 'kimi',
  'kimi-for-coding': 'kimi',
  'kimi-coding-cn': 'kimi',
  custom: 'ollama',
};

/** The provider id as the picker lists it: trimmed, lower-cased, with the runtime's aliases folded. */
export function normalizeProvider(provider: string): string {
  const p = provider.trim().toLowerCase();
  return ALIASES[p] ?? p;
}

// First match by substring wins, so the order of these rows is part of the rule.
const SUGGESTION_RULES: readonly [readonly string[], string][] = [
  [['deepseek'], 'deepseek'],
  [['openrouter'], 'openrouter'],
  [['anthropic', 'claude'], 'anthropic'],
  [['google', 'gemini'], 'google'],
  [['openai'], 'openai'],
  [['groq'], 'groq'],
  [['ollama'], 'ollama'],
  [['dashscope', 'qwen', 'alibaba'], 'dashscope'],
  [['kimi', 'moonshot'], 'kimi'],
  [['minimax'], 'minimax'],
  [['xai', 'grok'], 'xai'],
  [['zai', 'glm'], 'zai'],
];

/** The model suggestions for a provider, the default first; "default" alone for an unknown one. */
export function modelSuggestions(provider: string): readonly string[] {
  const p = normalizeProvider(provider);
  if (!p) return [];
  const rule = SUGGESTION_RULES.find(([needles]) => needles.some((n) => p.includes(n)));
  return rule ? MODELS[rule[1]] : ['default'];
}

const KEY_RULES: readonly [readonly string[], string][] = [
  [['deepseek'], 'DEEPSEEK_API_KEY'],
  [['openrouter'], 'OPENROUTER_API_KEY'],
  [['anthropic', 'claude'], 'ANTHROPIC_API_KEY'],
  [['google', 'gemini'], 'GOOGLE_API_KEY'],
  [['groq'], 'GROQ_API_KEY'],
  [['openai'], 'OPENAI_API_KEY'],
  [['dashscope', 'qwen', 'alibaba'], 'DASHSCOPE_API_KEY'],
  [['mistral'], 'MISTRAL_API_KEY'],
  [['xai', 'grok'], 'XAI_API_KEY'],
  [['ollama'], 'OLLAMA_API_KEY'],
  [['kimi', 'moonshot'], 'KIMI_API_KEY'],
  [['minimax'], 'MINIMAX_API_KEY'],
  [['zai', 'glm'], 'GLM_API_KEY'],
];

/** The environment key that holds a provider's API key (the text is not normalised first). */
export function llmEnvKeyFor(provider: string): string {
  const p = provider.trim().toLowerCase();
  const rule = KEY_RULES.find(([needles]) => needles.some((n) => p.includes(n)));
  if (rule) return rule[1];
  return `${p.replace(/[-\s]/g, '_').toUpperCase() || 'LLM'}_API_KEY`;
}

const SCALE_ONE_MODELS = ['gemini', 'gemma', 'claude', 'o1', 'o3', 'o4', 'mistral', 'mixtral', 'llama', 'groq', 'google'];
const SCALE_ONE_PROVIDERS = ['gemini', 'google', 'anthropic', 'mistral', 'ollama', 'groq', 'bedrock'];

/** The highest temperature a model takes: 1 for the families that stop there, else 2. */
export function maxTemperatureFor(model: string, provider: string): 1 | 2 {
  const m = model.toLowerCase();
  const p = provider.toLowerCase();
  if (SCALE_ONE_MODELS.some((n) => m.includes(n)) || SCALE_ONE_PROVIDERS.some((n) => p.includes(n))) return 1;
  return 2;
}

/** The page where a listed provider hands out keys; empty for any other provider. */
export function providerKeyPage(provider: string): string {
  return KEY_PAGES[normalizeProvider(provider)] ?? '';
}

/** Whether the free-text model box is on for a provider and model: set, and not among the suggestions. */
export function isCustomModel(provider: string, model: string): boolean {
  return provider !== '' && model !== '' && !modelSuggestions(provider).includes(model);
}

/** The model after choosing a provider: kept when the provider suggests it, else its first suggestion. */
export function modelForProvider(provider: string, model: string): string {
  if (provider === '') return '';
  const suggestions = modelSuggestions(provider);
  return suggestions.includes(model) ? model : (suggestions[0] ?? '');
}

/** The model after choosing "__other__": a suggested model is cleared for typing, a typed one stays. */
export function modelForOther(provider: string, model: string): string {
  return modelSuggestions(provider).includes(model) ? '' : model;
}
