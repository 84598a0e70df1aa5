import { afterEach, describe, expect, it, vi } from 'vitest';
import { saveSettingsPatch } from './settings-doc';
import { onSaveReport } from './save-report';
import { setLocale, translate } from './copy';
import { seedProgressCache } from '../agents/progress';

function shellWith(doc: { value: unknown; failRead?: boolean; failSave?: string }) {
  const saved: unknown[] = [];
  window.__QV__ = {
    invoke: vi.fn(async (cmd: string, payload: any) => {
      if (cmd === 'load_settings') {
        if (doc.failRead) throw 'read failed';
        return doc.value;
      }
      if (cmd === 'save_settings') {
        if (doc.failSave) throw new Error(doc.failSave);
        saved.push(payload.settings);
        doc.value = payload.settings;
        return null;
      }
      throw new Error(`unexpected ${cmd}`);
    }),
    listen: async () => 0,
    unlisten: async () => {},
  };
  return saved;
}

afterEach(() => {
  delete window.__QV__;
});

describe('saveSettingsPatch', () => {
  it('overlays the patch and the progress snapshot on the stored document', async () => {
    seedProgressCache({ Hermes: { total_exp: 7 } });
    const saved = shellWith({ value: { locale: 'en', themeId: 'chalk' } });
    await saveSettingsPatch({ railCollapsed: true });
    expect(saved).toEqual([
      {
        locale: 'en',
        themeId: 'chalk',
        railCollapsed: true,
        progressByAgent: { hermes: { ok: true, agent_id: 'hermes', total_exp: 7, series_id: 'male' } },
      },
    ]);
  });

  it.each([
    ['the read is rejected', { value: { locale: 'en' }, failRead: true }],
    ['the read gives null', { value: null }],
    ['the read gives a list', { value: [] }],
  ])('writes nothing when %s', async (_what, doc) => {
    const saved = shellWith(doc);
    await saveSettingsPatch({ stationPct: 50 });
    expect(saved).toEqual([]);
  });

  it('keeps both of two patches made at once', async () => {
    const doc = { value: { locale: 'zh-TW' } as unknown };
    shellWith(doc);
    await Promise.all([saveSettingsPatch({ stationPct: 60 }), saveSettingsPatch({ themeId: 'mist' })]);
    expect(doc.value).toMatchObject({ locale: 'zh-TW', stationPct: 60, themeId: 'mist' });
  });

  it('a failed save is reported once and its change goes out again with the next one', async () => {
    setLocale('en');
    const doc: { value: unknown; failSave?: string } = { value: { locale: 'en' }, failSave: 'save_settings: No space left on device' };
    shellWith(doc);
    const reports: string[] = [];
    const off = onSaveReport((document, text) => reports.push(`${document}: ${text}`));
    await saveSettingsPatch({ themeId: 'mist' });
    await saveSettingsPatch({ railCollapsed: true });
    expect(doc.value).toEqual({ locale: 'en' });
    doc.failSave = undefined;
    await saveSettingsPatch({ stationPct: 40 });
    off();
    expect(doc.value).toMatchObject({ locale: 'en', themeId: 'mist', railCollapsed: true, stationPct: 40 });
    expect(reports).toEqual([`settings: ${translate('errors.save_failed', 'save_settings: No space left on device')}`, 'settings: ']);
  });

  it('is silent outside the shell', async () => {
    await expect(saveSettingsPatch({ railCollapsed: false })).resolves.toBeUndefined();
  });
});
