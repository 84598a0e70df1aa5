import { describe, expect, it } from 'vitest';
import { assessAgent, freshBaseline, readProfileMetrics, suggestedLevel, type ProfileMetrics } from './assessment';
import { mcpServerNames, memoryQuality, skillQuality, skillTitleAndLead } from './assessment-text';

/** A skill file that passes the quality mark: front matter, sections, six runnable steps, failures. */
const goodSkill = (name: string, lead: string) => `---
name: ${name}
description: ${lead}
---
# ${name}
${lead}

## Purpose
Turn the tracker export into a short report.
## Input
- path: ~/reports/tracker.json
- format: json
## Output
- file: ~/reports/weekly.md
## Steps
1. Read \`~/reports/tracker.json\` with the cli tool
2. Parse the json payload and check each field
3. Write the summary to weekly.md
4. Run \`npm run lint\` on the output
5. Send the file to https://example.test/api/upload
6. Save a copy under reports/archive/
## Example
- e.g. a week with 3 closed tasks gives three lines
## Failure
- timeout: retry once
- missing file: stop and report
`;

const goodMemory = `# Rules
- Always run the tests before a commit.
- Never push to main without review.
- The api key lives in ~/.hermes/.env (DEEPSEEK_API_KEY).
- Prefer the gateway at http://127.0.0.1:8642 over the direct provider.
- port: 8642
- provider: deepseek
- model: deepseek-flash
# Gotchas
- A 429 error means wait a minute, then retry once.
- Must verify the file path exists before writing report.md.
`;

const onboardingSoul = `# Quorvinelda teammate\n\n## Identity\n${'x'.repeat(300)}\n## Tone\n## Work\n## Limits\n`;

const metrics = (over: Partial<ProfileMetrics> = {}): ProfileMetrics => ({
  ...readProfileMetrics({}),
  displayName: '',
  ...over,
});

const factor = (m: ProfileMetrics, id: string) => assessAgent(m, 1, 0).factors.find((f) => f.id === id)!;
// Distinct words per skill, so that no two passing skills look alike.
const WORDS = 'amber birch cedar delta ember fjord glade harbor island jasper kelp lotus maple nectar onyx pearl quartz raven sable tulip'.split(' ');

describe('assessment baselines and levels', () => {
  it.each([
    [onboardingSoul, 15.0],
    ['Quorvinelda Onboarding notes', 15.0],
    ['You are a helpful assistant.', 9.9],
    ['', 9.9],
  ])('baseline of %j is %d', (soul, baseline) => expect(freshBaseline(soul)).toBe(baseline));

  it.each([
    [15.0, 15.0, 1],
    [15.05, 15.0, 1],
    [100, 15.0, 20],
    [100, 9.9, 20],
    [57.5, 15.0, 11],
    [-4, 9.9, 1],
    [130, 9.9, 20],
  ])('score %d over baseline %d suggests level %d', (score, baseline, level) =>
    expect(suggestedLevel(score, baseline)).toBe(level),
  );
});

describe('soul factor', () => {
  it.each([
    // has + tiny + weak summary; has + short + clear summary; nothing for an empty soul
    ['a'.repeat(79), '', 26],
    ['a'.repeat(80), '', 46],
    ['', '', 0],
    // headers add 5 each up to 25; a custom name 15, a default one 6
    [`# a\n# b\n${'a'.repeat(400)}`, 'Ada', 15 + 30 + 10 + 15 + 15],
    ['a'.repeat(400), 'hermes', 15 + 30 + 6 + 15],
    ['# h\n'.repeat(9) + 'a'.repeat(400), 'Ada', 100],
  ])('soul of %#', (soul, name, raw) => expect(factor(metrics({ soul, displayName: name }), 'soul').raw).toBe(raw));

  it('a missing display name reads as "Master", the default name', () => {
    expect(readProfileMetrics({ soul: 'x' }).displayName).toBe('Master');
    expect(assessAgent(readProfileMetrics({}), 1, 0).metrics.has_display_name).toBe(false);
  });
});

describe('memory factor', () => {
  it('leaves out untouched starter files', () => {
    const f = factor(
      metrics({
        memory: '# Memory\n\n## Onboarding\n- provider: deepseek\n- model: deepseek-flash\n',
        userMd: 'Created from Quorvinelda on 2026-12-17.',
      }),
      'memory',
    );
    expect(f.meta.memory_doc_count).toBe(0);
    expect(f.raw).toBe(0);
  });

  it('counts the effective entries of passing files only', () => {
    expect(memoryQuality(goodMemory)).toBeGreaterThan(75);
    const f = factor(metrics({ memory: goodMemory, userMd: 'just a few words about the user and nothing more' }), 'memory');
    expect(f.meta).toMatchObject({ memory_doc_count: 2, memory_pass_docs: 1, effective_memory_count: 9 });
    expect(f.raw).toBe(67.5); // saturate(9, 8)
  });
});

describe('skills factor', () => {
  it('50 own skills of which 10 of the first 40 pass give 13', () => {
    const skills = Array.from({ length: 50 }, (_, i) => ({
      id: `s${i}`,
      text: i < 10 ? goodSkill(`${WORDS[i]}-${i}`, `${WORDS[i + 10]} ${WORDS[i]} handling`) : 'a note',
      bundled: false,
    }));
    skills.push({ id: 'bundled', text: goodSkill('x', 'y'), bundled: true });
    const f = factor(metrics({ skills }), 'skills');
    expect(f.meta).toMatchObject({ user_skills: 50, sample_n: 40, sample_pass_qs: 10, near_dup_pairs: 0, bundled_excluded: 1 });
    expect(f.meta.effective_skill_count).toBe(13);
  });

  it('two passing skills with the same title and lead count once', () => {
    const text = goodSkill('Weekly report', 'Build the weekly report from the tracker export.');
    const f = factor(metrics({ skills: [{ id: 'a', text, bundled: false }, { id: 'b', text: `${text}\n`, bundled: false }] }), 'skills');
    expect(f.meta).toMatchObject({ sample_pass_qs: 2, near_dup_pairs: 1, effective_skill_count: 1 });
  });

  it('no own skills: nothing, with the runtime count in the detail meta', () => {
    const f = factor(metrics({ skills: [{ id: 'b', text: 'x', bundled: true }] }), 'skills');
    expect(f.raw).toBe(0);
    expect(f.meta.bundled_excluded).toBe(1);
  });
});

describe('tools factor', () => {
  it.each([
    ['mcp_servers: {}\n  github:\n', []],
    ['mcp_servers:\n  quorvinelda_n8n:\n    url: x\n  github:\n    command: gh\n  my server:\n', ['github']],
    ['mcp_servers:\n\tfiles:\n\t\tcommand: fs\n# note\nmodel:\n  default: x\n', ['files']],
    ['other:\n  mcp_servers:\n    a:\n    env:\n  b:\n', ['a']],
  ])('servers of %j', (yaml, names) => expect(mcpServerNames(yaml)).toEqual(names));

  it('adds plugin folders to the servers', () => {
    expect(factor(metrics({ configYaml: 'mcp_servers:\n  github:\n', pluginDirs: 2 }), 'tools').meta.tool_count).toBe(3);
  });
});

describe('skill quality pieces', () => {
  it('reads the title and lead from front matter, then the first header', () => {
    expect(skillTitleAndLead('id', '---\nname: "Notes"\ndescription: \'Keeps notes\'\n---\nbody')).toEqual({
      title: 'Notes',
      lead: 'Keeps notes',
    });
    expect(skillTitleAndLead('id', 'intro line\n# Title\nlead')).toEqual({ title: 'id', lead: 'intro line' });
    expect(skillTitleAndLead('id', '# Title\n\n## Sub\nfirst text')).toEqual({ title: 'Title', lead: 'first text' });
  });

  it('a long text without executable steps stays low', () => {
    expect(skillQuality('plain prose '.repeat(40))).toBeLessThan(20);
  });
});

describe('a whole review', () => {
  it('sums the rounded factors and fills the metrics for the service', () => {
    const m = metrics({
      displayName: 'Ada',
      soul: onboardingSoul,
      memory: goodMemory,
      skills: [{ id: 'a', text: goodSkill('Weekly', 'Weekly report'), bundled: false }],
      configYaml: 'mcp_servers:\n  github:\n',
      messages: 30,
      sessions: 2,
      tasks: 4,
    });
    const r = assessAgent(m, 3, 40);
    const sum = r.factors.reduce((s, f) => s + f.raw * f.weight, 0);
    expect(r.score).toBe(Math.round(sum * 10) / 10);
    expect(r.ops).toBe(50 + 10 + 10);
    expect(r.factors.map((f) => f.weight_pct)).toEqual([15, 28, 32, 15, 10]);
    expect(r.deltaLv).toBe(r.suggested - 3);
    expect(r.metrics).toMatchObject({
      formula_version: 5,
      quality_pass: 75,
      fresh_baseline: 15,
      has_display_name: true,
      has_personality: true,
      effective_skill_count: 1,
      user_skills_total: 1,
      tool_count: 1,
      ops_messages: 30,
    });
  });
});
