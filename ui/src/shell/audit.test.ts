import { describe, expect, it } from 'vitest';
import { auditAppModules, runAppAudit } from './audit';
import { registerAppModules } from './register';
import { registerStation } from '../agents/stations';

describe('registry self-audit', () => {
  it('passes with the built-in tables, however often registration runs', () => {
    expect(() => runAppAudit(registerAppModules)).not.toThrow();
    registerAppModules();
    expect(auditAppModules()).toEqual([]);
  });

  it('names a station without a panel', () => {
    registerAppModules();
    registerStation({ id: 'admin', kind: 'station', Panel: undefined });
    expect(auditAppModules()).toContain('station admin missing Panel');
  });
});
