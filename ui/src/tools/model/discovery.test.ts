import { describe, expect, it } from 'vitest';
import { dockerShellCommand, kubectlShellCommand, parseDiscovery } from './discovery';

const INNER = `sh -c 'command -v bash >/dev/null 2>&1 && exec bash || exec sh'`;

const pods = {
  items: [
    {
      metadata: { name: 'api', namespace: 'shop' },
      spec: { containers: [{ name: 'web' }, { name: 'sidecar' }, { name: '' }], nodeName: 'n1' },
      status: { phase: 'Running', containerStatuses: [{ ready: true, restartCount: 2 }, { ready: false, restartCount: 1 }] },
    },
    { metadata: { name: 'queued' }, spec: { containers: [{ name: 'job' }] }, status: { phase: 'Pending' } },
    { metadata: { name: '' } },
    'not an object',
    { metadata: { name: 'bare' }, spec: 'odd', status: [] },
  ],
};

describe('parseDiscovery', () => {
  it('reads both sections with their status words', () => {
    const r = parseDiscovery(
      [
        '@@docker',
        'status:sudo',
        '{"ID":"0123456789abcdef","Names":"a,b","Image":"nginx","Status":"Up 3 hours","Ports":"80/tcp"}',
        '{"ID":"fedcba9876543210","Names":"","Image":7,"Status":"Exited (0) 2 minutes ago"}',
        '{"ID":"1111","Names":"odd","State":"paused","Status":"Up 1 minute (Paused)"}',
        '{"Names":"no id"}',
        '{broken',
        'not json',
        '@@kubectl',
        'status:ok',
        ...JSON.stringify(pods, null, 1).split('\n'),
        '@@end',
      ].join('\r\n'),
    );
    expect(r.docker).toEqual({
      status: 'sudo',
      containers: [
        { id: '0123456789abcdef', name: 'a', image: 'nginx', status: 'Up 3 hours', state: 'running', ports: '80/tcp' },
        { id: 'fedcba9876543210', name: 'fedcba987654', image: '7', status: 'Exited (0) 2 minutes ago', state: 'exited', ports: '' },
        { id: '1111', name: 'odd', image: '', status: 'Up 1 minute (Paused)', state: 'paused', ports: '' },
      ],
    });
    expect(r.kubectl).toEqual({
      status: 'ok',
      pods: [
        { namespace: 'shop', name: 'api', phase: 'Running', containers: ['web', 'sidecar'], ready: '1/2', restarts: 3, node: 'n1' },
        { namespace: 'default', name: 'queued', phase: 'Pending', containers: ['job'], ready: '0/1', restarts: 0 },
        { namespace: 'default', name: 'bare', phase: '', containers: [], ready: '0/0', restarts: 0 },
      ],
    });
  });

  it('gives errors their joined lines and anything unknown the missing status', () => {
    const cases: [string, object][] = [
      ['@@docker\nstatus:error\n  two \n\nthree\n@@kubectl\nstatus:error\n@@end', {
        docker: { status: 'error', containers: [], error: 'two three' },
        kubectl: { status: 'error', pods: [] },
      }],
      ['@@docker\nstatus:missing\n@@kubectl\nstatus: weird\n@@end', {
        docker: { status: 'missing', containers: [] },
        kubectl: { status: 'missing', pods: [] },
      }],
      ['@@kubectl\nstatus:ok\n{not json\n@@end', {
        docker: { status: 'missing', containers: [] },
        kubectl: { status: 'ok', pods: [] },
      }],
      ['', { docker: { status: 'missing', containers: [] }, kubectl: { status: 'missing', pods: [] } }],
    ];
    for (const [output, want] of cases) expect(parseDiscovery(output)).toEqual(want);
  });
});

describe('shell commands', () => {
  it('quotes every value as one POSIX word', () => {
    expect(dockerShellCommand({ id: "it's" }, false)).toBe(`docker exec -it 'it'\\''s' ${INNER}`);
    expect(dockerShellCommand({ id: 'abc' }, true)).toBe(`sudo docker exec -it 'abc' ${INNER}`);
    const two = { namespace: "o'ps", name: 'api', containers: ['web', "side'car"] };
    expect(kubectlShellCommand(two, "side'car")).toBe(`kubectl exec -it -n 'o'\\''ps' 'api' -c 'side'\\''car' -- ${INNER}`);
    expect(kubectlShellCommand({ namespace: 'default', name: '', containers: ['job'] }, 'job')).toBe(
      `kubectl exec -it -n 'default' '' -- ${INNER}`,
    );
  });
});
