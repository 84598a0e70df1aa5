// Running a template station: build the prompt, send it to the current agent, award experience,
// report achievements. A run counter voids the results of runs that were stopped or replaced.
import type { ChatResult } from '../chat/client';
import type { StationFactInput } from '../cloud/player';
import { translate } from '../shell/copy';
import { asText, type JsonObject } from '../shell/values';
import { buildPrompt, stationTemplate } from './templates';

export const RESULT_LIMIT = 800;
export const AWARD_QUOTE_LIMIT = 120;

export interface StationRunDeps {
  locale: () => string;
  /** Sends one user message to the current agent. */
  chat: (prompt: string, signal: AbortSignal) => Promise<ChatResult>;
  readMemory: () => Promise<string>;
  award: (stationId: string, memoryBefore: string) => Promise<JsonObject | undefined>;
  reportFacts: (stationId: string, input: StationFactInput) => Promise<void>;
  /** Decides and writes Study's temperature; returns its message. */
  studyTemperature: (text: string) => Promise<string>;
  questConverted: (questId: string) => Promise<void>;
  /** The number of the agent's own skills when the station opened, if known. */
  skillCount: () => number | undefined;
  onProgress: () => void;
}

export interface StationRunView {
  busy: boolean;
  status: string;
  /** Set when a successful run should clear the text box. */
  clearPrompt: boolean;
}

const head = (text: string, n: number) => [...text].slice(0, n).join('');

export class StationRunner {
  private counter = 0;
  private abort: AbortController | undefined;
  private questId: string | undefined;

  constructor(
    private readonly deps: StationRunDeps,
    private readonly update: (view: Partial<StationRunView>) => void,
  ) {}

  /** Makes every run in flight void (the station, the agent or the locale changed). */
  forget(): void {
    this.counter++;
    this.abort = undefined;
    this.questId = undefined;
  }

  async run(stationId: string, input: string, questId?: string): Promise<void> {
    const template = stationTemplate(stationId, this.deps.locale());
    const text = input.trim();
    if (!template?.fixed && text === '') return;
    const prompt = buildPrompt(template, text);
    if (questId) this.questId = questId;
    const run = ++this.counter;
    const abort = new AbortController();
    this.abort = abort;
    this.update({ busy: true, status: translate('chat.running'), clearPrompt: false });
    if (stationId === 'home_study') {
      const message = await this.deps.studyTemperature(text).catch(() => translate('stations.home_study.template_judge_skipped'));
      if (run === this.counter) this.update({ status: message });
    }
    const before = stationId === 'home_sleep' ? await this.deps.readMemory().catch(() => '') : '';
    const reply = await this.deps.chat(prompt, abort.signal);
    if (run !== this.counter) return;
    this.abort = undefined;
    const result = reply.ok ? head(reply.content, RESULT_LIMIT) : reply.error || translate('chat.failed');
    if (!reply.ok) {
      this.update({ busy: false, status: result });
      return;
    }
    this.update({ busy: false, status: result, clearPrompt: true });
    await this.afterSuccess(stationId, result, before, run);
  }

  private async afterSuccess(stationId: string, result: string, before: string, run: number): Promise<void> {
    try {
      const quest = this.questId;
      this.questId = undefined;
      if (quest) await this.deps.questConverted(quest).catch(() => {});
      const award = await this.deps.award(stationId, before);
      const gained = award?.ok ? Number(award.delta ?? award.sleep_exp ?? 0) || 0 : 0;
      const quote = head(result, AWARD_QUOTE_LIMIT);
      if (run === this.counter && gained > 0) {
        this.update({ status: translate('runtime.exp_awarded', quote, gained, asText(award?.total_exp) || '0') });
      } else if (run === this.counter && award?.reduced_chars !== undefined) {
        this.update({ status: translate('runtime.exp_none', quote, award.reduced_chars) });
      }
      if (award?.ok) this.deps.onProgress();
      const reduced = Number(award?.reduced_chars ?? 0);
      await this.deps.reportFacts(stationId, {
        memoryReduced: reduced > 0,
        memoryLeft: Number(award?.after_chars ?? 0),
        skillCount: this.deps.skillCount(),
      });
    } catch {
      // Awards and achievement reports never change what the run showed.
    }
  }

  stop(stationId: string): void {
    this.counter++;
    this.abort?.abort();
    this.abort = undefined;
    this.update({
      busy: false,
      status: translate(stationId === 'home_sleep' ? 'runtime.stopped_meditation' : 'chat.cancelled'),
    });
  }
}
