// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { deriveHealth, parseHealthSample } from './health';

// The sample script exactly as the core sends it: its C++ string pieces joined and unescaped.
function sampleScript(): string {
  const header = readFileSync(new URL('../../../../src/tools/health.hpp', import.meta.url), 'utf8');
  const body = /kSampleScript\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+);/.exec(header);
  if (!body) throw new Error('the sample script was not found in src/tools/health.hpp');
  return [...body[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1].replace(/\\(.)/g, '$1')).join('');
}

const sample = () => parseHealthSample(execFileSync('sh', ['-c', sampleScript()], { encoding: 'utf8' }), Date.now());

describe('a sample of this Linux machine', () => {
  it('agrees with the machine it was read from', () => {
    const first = sample();
    const memTotal = Number(/^MemTotal:\s+(\d+) kB$/m.exec(readFileSync('/proc/meminfo', 'utf8'))![1]) * 1024;
    expect(first.os).toBe('Linux');
    expect(first.memTotal).toBe(memTotal);
    const [, root] = execFileSync('df', ['-P', '-k', '/'], { encoding: 'utf8' }).trim().split('\n');
    const [filesystem, total] = root.split(/\s+/);
    expect(first.disks.find((d) => d.mount === '/')).toMatchObject({ filesystem, totalKb: Number(total) });
    expect(first.load).toHaveLength(3);
    expect(first.uptimeSec).toBeGreaterThan(0);

    const alone = deriveHealth(first);
    expect(alone.supported).toBe(true);
    expect(alone.cpuPercent).toBeUndefined();
    expect(alone.memory?.total).toBe(memTotal);
    // Two samples give CPU use; the counters of a running machine only ever grow.
    let later = sample();
    while (later.cpuTicks!.total === first.cpuTicks!.total) later = sample();
    const both = deriveHealth(later, first);
    expect(both.cpuPercent).toBeGreaterThanOrEqual(0);
    expect(both.cpuPercent).toBeLessThanOrEqual(100);
  });
});
