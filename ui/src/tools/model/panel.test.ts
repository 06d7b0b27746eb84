import { describe, expect, it } from 'vitest';
import { snippetsForSession, containerMatches, diskPercent, healthIntervalSec, offeredViews, podEntries, shownProcesses, shownView, sparkPoints, toolsPanelWidth } from './panel';
import type { ContainerInfo, PodInfo } from './discovery';
import type { ProcessRow } from './health';

describe('the views a session is offered', () => {
  it.each([
    [{ host: 'web.example' }, ['history', 'snippets', 'tools', 'health', 'docker']],
    [{ host: ' 127.0.0.1 ' }, ['history', 'snippets', 'tools']],
    [{ host: 'localhost' }, ['history', 'snippets', 'tools']],
    [{ host: '' }, ['history', 'snippets', 'tools']],
    [{ host: 'web.example', protocol: 'serial' }, ['history', 'snippets', 'tools']],
    [{ host: 'web.example', protocol: 'telnet' }, ['history', 'snippets', 'tools']],
    [{ host: 'web.example', isLocalFolder: true }, ['history', 'snippets', 'tools']],
  ])('%j offers %j', (session, views) => {
    expect(offeredViews(session, true, true)).toEqual(views);
  });

  it('follows each service, and a view that goes away falls back to History', () => {
    const s = { host: 'web.example' };
    expect(offeredViews(s, false, true)).toEqual(['history', 'snippets', 'tools', 'docker']);
    expect(offeredViews(s, true, false)).toEqual(['history', 'snippets', 'tools', 'health']);
    expect(shownView('health', offeredViews(s, false, true))).toBe('history');
    expect(shownView('docker', offeredViews(s, false, true))).toBe('docker');
  });
});

describe('the snippets of a session', () => {
  const list = [
    { title: 'Anywhere', launchCommand: 'uptime' },
    { title: 'Saved host', launchCommand: 'ls', hostScope: 'h1' },
    { title: 'By address', launchCommand: 'df', hostScope: 'web.example' },
    { title: 'Ann only', launchCommand: 'id', description: 'who am I', userScope: 'ann' },
    { title: 'Elsewhere', launchCommand: 'w', hostScope: 'h2' },
  ];
  it.each([
    [{ hostId: 'h1', host: 'web.example', username: 'ann' }, '', ['Anywhere', 'Saved host', 'By address', 'Ann only']],
    [{ hostId: 'h2', host: 'db.example', username: 'bob' }, '', ['Anywhere', 'Elsewhere']],
    [{ hostId: 'h1', host: 'web.example', username: 'ann' }, 'WHO', ['Ann only']],
    [{ hostId: 'h1', host: 'web.example', username: 'ann' }, 'ls', ['Saved host']],
  ])('%j searching %j', (s, q, titles) => expect(snippetsForSession(list, s, q).map((x) => x.title)).toEqual(titles));
});

describe('the panel width and the refresh interval', () => {
  it.each([
    [undefined, 1000, 352],
    [100, 1000, 240],
    [900, 1000, 800],
    [500, 250, 240],
  ])('stored %j in %i pixels is %i', (stored, space, width) => {
    expect(toolsPanelWidth(stored, space)).toBe(width);
  });

  it.each([[undefined, 3], [{}, 3], [{ intervalSec: 1 }, 1], [{ intervalSec: 30 }, 30], [{ intervalSec: 7 }, 3], [{ intervalSec: '5' }, 3]])('%j reads as %i s', (setting, sec) => {
    expect(healthIntervalSec(setting)).toBe(sec);
  });
});

describe('figures', () => {
  it.each([
    [{ usedKb: 0, availableKb: 0, totalKb: 100 }, 0],
    [{ usedKb: 50, availableKb: 0, totalKb: 0 }, 0],
    [{ usedKb: 90, availableKb: 10, totalKb: 120 }, 90],
    [{ usedKb: 25, availableKb: 75, totalKb: 200 }, 25],
  ])('disk %j is %d %', (disk, percent) => {
    expect(diskPercent(disk)).toBe(percent);
  });

  it('draws a sparkline across the full width, scaled to the larger of the scale and the values', () => {
    expect(sparkPoints([5], 100, 10, 100)).toEqual([]);
    expect(sparkPoints([0, 50, 100], 100, 10, 100)).toEqual([[0, 10], [50, 5], [100, 0]]);
    expect(sparkPoints([0, 0], 10, 10)).toEqual([[0, 10], [10, 10]]);
    expect(sparkPoints([2, 4], 10, 10)).toEqual([[0, 5], [10, 0]]);
  });
});

const proc = (pid: number, over: Partial<ProcessRow> = {}): ProcessRow => ({ pid, user: 'app', cpu: 0, mem: 0, rssKb: 0, command: 'sleep 60', name: 'sleep', ...over });

describe('the process list', () => {
  const rows = [proc(1, { cpu: 5, mem: 1, rssKb: 10 }), proc(4242, { cpu: 5, mem: 2, rssKb: 5 }), proc(7, { cpu: 1, rssKb: 99, command: 'worker --id 4242' }), proc(8, { user: 'u4242x' }), proc(42420)];

  it('filters by command, user or the whole pid', () => {
    expect(shownProcesses(rows, ' 4242 ', 'cpu').map((r) => r.pid)).toEqual([4242, 7, 8]);
    expect(shownProcesses(rows, 'APP', 'cpu')).toHaveLength(4);
  });

  it('sorts by CPU then memory, or by resident size then CPU, and shows 100 rows', () => {
    expect(shownProcesses(rows, '', 'cpu').map((r) => r.pid).slice(0, 3)).toEqual([4242, 1, 7]);
    expect(shownProcesses(rows, '', 'mem').map((r) => r.pid).slice(0, 3)).toEqual([7, 1, 4242]);
    expect(shownProcesses(Array.from({ length: 150 }, (_, i) => proc(i)), '', 'cpu')).toHaveLength(100);
  });
});

describe('the container filter', () => {
  const c: ContainerInfo = { id: 'abc123def456', name: 'web', image: 'nginx:1', status: 'Up', state: 'running', ports: '' };
  it.each([['', true], ['WEB', true], ['ngin', true], ['abc1', true], ['def4', false], ['db', false]])('%j matches: %s', (q, yes) => {
    expect(containerMatches(c, q)).toBe(yes);
  });

  it('expands pods into one entry per container and filters on namespace/pod/container', () => {
    const pod = (name: string, containers: string[]): PodInfo => ({ namespace: 'prod', name, phase: 'Running', containers, ready: '0/0', restarts: 0 });
    const pods = [pod('api', ['web', 'sidecar']), pod('bare', [])];
    expect(podEntries(pods, '').map((e) => e.container ?? '-')).toEqual(['web', 'sidecar', '-']);
    expect(podEntries(pods, 'prod/api/side').map((e) => e.container)).toEqual(['sidecar']);
    expect(podEntries(pods, 'bare/')).toHaveLength(1);
  });
});
