import { describe, expect, it } from 'vitest';
import {
  agentLlmEdit,
  applyDrop,
  chooseOrchestrator,
  extrasObject,
  initialLayers,
  isDrag,
  readTeam,
  resolveLayout,
  type TeamAgent,
  type TeamLayers,
} from './team';

const { agents } = readTeam({
  items: [
    { id: 'hermes', name: 'Master', master: true, provider: 'deepseek', model: 'deepseek-flash' },
    { id: 'ada', name: 'Ada', temperature: 0.4, extra: { top_p: '0.9', max_tokens: 512 } },
    { id: 'bo', name: 'Bo' },
    { id: '', name: 'nobody' },
    { id: 'cy' },
  ],
});

describe('orchestrator choice', () => {
  it.each([
    ['ADA', 'ada'],
    ['bo', 'bo'],
    ['Bo', 'bo'],
    ['gone', 'hermes'],
    ['', 'hermes'],
  ])('%j leads: %j', (profile, id) => expect(chooseOrchestrator(agents, profile)).toBe(id));

  it('without a master the first agent leads; with no agents "Hermes"', () => {
    expect(chooseOrchestrator(agents.slice(1), '')).toBe('ada');
    expect(chooseOrchestrator([], 'x')).toBe('Hermes');
  });

  it('layer 2 keeps the saved order of ids that still exist, then the others', () => {
    expect(initialLayers(agents, 'bo', ['cy', 'gone', 'bo', 'hermes'])).toEqual({
      orchestrator: 'bo',
      layer2: ['cy', 'hermes', 'ada'],
    });
  });
});

describe('committing a layout', () => {
  it.each([
    [['ada'], ['bo', 'hermes', 'x'], { orchestrator: 'ada', layer2: ['bo', 'hermes'] }],
    [[], ['bo', 'hermes'], { orchestrator: 'hermes', layer2: ['bo'] }],
    [['x'], ['bo', 'cy'], { orchestrator: 'bo', layer2: ['cy'] }],
    [['ada', 'bo'], ['cy'], { orchestrator: 'ada', layer2: ['bo', 'cy'] }],
    [[], [], { orchestrator: 'hermes', layer2: [] }],
  ])('%j / %j', (l1, l2, layout) => expect(resolveLayout(agents, l1, l2)).toEqual(layout));

  it('with no agents nothing is committed', () => expect(resolveLayout([], ['a'], [])).toBeUndefined());
});

describe('drops', () => {
  const start: TeamLayers = { orchestrator: 'hermes', layer2: ['ada', 'bo', 'cy'] };
  it.each([
    // onto layer 1: the dragged agent leads, the old lead goes to the front of layer 2
    ['bo', { layer: 1, index: 0 }, { orchestrator: 'bo', layer2: ['hermes', 'ada', 'cy'] }],
    ['hermes', { layer: 1, index: 0 }, start],
    // the lead into layer 2 at k: the agent at k leads, the old lead takes its place
    ['hermes', { layer: 2, index: 1 }, { orchestrator: 'bo', layer2: ['ada', 'hermes', 'cy'] }],
    ['hermes', { layer: 2, index: 9 }, { orchestrator: 'cy', layer2: ['ada', 'bo', 'hermes'] }],
    // within layer 2: moved to k, clamped
    ['ada', { layer: 2, index: 2 }, { orchestrator: 'hermes', layer2: ['bo', 'cy', 'ada'] }],
    ['cy', { layer: 2, index: 0 }, { orchestrator: 'hermes', layer2: ['cy', 'ada', 'bo'] }],
    ['cy', { layer: 2, index: -3 }, { orchestrator: 'hermes', layer2: ['cy', 'ada', 'bo'] }],
    ['ada', { layer: 2, index: 99 }, { orchestrator: 'hermes', layer2: ['bo', 'cy', 'ada'] }],
  ] as const)('%j dropped on %j', (dragged, target, result) => expect(applyDrop(start, dragged, target)).toEqual(result));

  it.each([
    [0, 0, false],
    [7, 0, false],
    [5, 5, false],
    [0, 8, true],
    [6, 6, true],
    [-8, 0, true],
  ])('a move of (%d, %d) is a drag: %s', (dx, dy, drag) => expect(isDrag(dx, dy)).toBe(drag));
});

describe('agent editor values', () => {
  const ada = agents[1] as TeamAgent;
  it('takes the reply first, then the card, then the defaults', () => {
    expect(agentLlmEdit({ provider: 'openai', model: 'gpt-5.5', temperature: 1.2, has_key: true }, ada)).toMatchObject({
      provider: 'openai',
      model: 'gpt-5.5',
      temperature: 1.2,
      apiKey: '',
      hasKey: true,
    });
    expect(agentLlmEdit(undefined, ada)).toEqual({
      provider: 'deepseek',
      model: '',
      temperature: 0.4,
      apiKey: '',
      hasKey: false,
      extras: [
        { key: 'top_p', value: '0.9' },
        { key: 'max_tokens', value: '512' },
      ],
    });
    expect(agentLlmEdit({ temperature: 'hot' }, agents[2]).temperature).toBe(0.7);
  });

  it('custom fields: an empty key is dropped, the last of two equal keys wins', () => {
    expect(
      extrasObject([
        { key: ' top_p ', value: '0.9' },
        { key: '  ', value: 'lost' },
        { key: 'top_p', value: '0.5' },
        { key: 'seed', value: '' },
      ]),
    ).toEqual({ top_p: '0.5', seed: '' });
  });
});
