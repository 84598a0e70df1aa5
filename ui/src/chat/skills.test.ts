import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../shell/copy';
import { installShell } from '../test-support/fake-shell';
import { match_skill_shortcut, user_skill_ids } from './skills';

const display = {
  skills: {
    'mine/ocr': { shortcut: ' /OCR ', title: 'ocr', by_locale: { 'zh-TW': { title: '文字辨識' }, en: { title: 'Text scan' } } },
    'mine/x': { shortcut: 'x' },
  },
};

describe('shortcut lookup', () => {
  afterEach(() => setLocale('zh-TW'));

  it.each([
    ['/ocr scan this', { id: 'mine/ocr', title: 'Text scan', rest: 'scan this', shortcut: '/OCR' }],
    ['  /Ocr\r\n\r\n  more lines\r\nend  ', { id: 'mine/ocr', title: 'Text scan', rest: 'more lines\nend', shortcut: '/OCR' }],
    ['/ocr', { id: 'mine/ocr', title: 'Text scan', rest: '', shortcut: '/OCR' }],
    ['x marks', undefined],
    ['/ocrx scan', undefined],
    ['scan /ocr', undefined],
  ])('%j', (text, match) => {
    setLocale('en');
    expect(match_skill_shortcut(text, display)).toEqual(match);
  });

  it('titles fall back to zh-TW, then the entry title, then the id', () => {
    setLocale('fr');
    expect(match_skill_shortcut('/ocr', display)?.title).toBe('文字辨識');
    expect(match_skill_shortcut('go', { skills: { g: { shortcut: 'go' } } })?.title).toBe('g');
  });
});

describe('user skill ids', () => {
  it('leaves out copies of the runtime skills', async () => {
    installShell({
      list_all_skills: {
        items: [
          { id: 'devops/deploy', section: 'hermes' },
          { id: 'mine/deploy', section: 'user' },
          { id: 'mine/report', section: 'user' },
        ],
      },
    });
    expect([...(await user_skill_ids('ada'))]).toEqual(['mine/report']);
  });
});
