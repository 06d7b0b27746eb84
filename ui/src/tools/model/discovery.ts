// Reading the container discovery script's output, and the command lines that open a shell in a
// container or a pod. Parsing never throws: what cannot be read is left out.
import { splitSections } from './health';
import { shellQuoted } from '../../terminal/model/tmux';

export type ToolStatus = 'ok' | 'sudo' | 'error' | 'missing';

export interface ContainerInfo {
  id: string;
  name: string;
  image: string;
  status: string;
  state: string;
  ports: string;
}

export interface PodInfo {
  namespace: string;
  name: string;
  phase: string;
  containers: string[];
  ready: string;
  restarts: number;
  node?: string;
}

export interface DiscoveryResult {
  docker: { status: ToolStatus; containers: ContainerInfo[]; error?: string };
  kubectl: { status: ToolStatus; pods: PodInfo[]; error?: string };
}

type Json = unknown;
const isObject = (v: Json): v is Record<string, Json> => typeof v === 'object' && v !== null && !Array.isArray(v);
const field = (v: Json, key: string): Json => (isObject(v) ? v[key] : undefined);
const list = (v: Json): Json[] => (Array.isArray(v) ? v : []);
// Text when text, a number written as text, anything else empty.
const textOf = (v: Json): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

function readJson(text: string): Json {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function section(lines: string[] | undefined): { status: ToolStatus; body: string[] } {
  const all = lines ?? [];
  const at = all.findIndex((l) => l.startsWith('status:'));
  if (at < 0) return { status: 'missing', body: [] };
  const word = all[at].slice('status:'.length).trim();
  const status: ToolStatus = word === 'ok' || word === 'sudo' || word === 'error' ? word : 'missing';
  return { status, body: all.slice(at + 1) };
}

function errorText(body: string[]): string | undefined {
  const joined = body.map((l) => l.trim()).filter((l) => l !== '').join(' ');
  return joined === '' ? undefined : joined;
}

function container(line: string): ContainerInfo | undefined {
  const j = readJson(line.trim());
  if (!isObject(j)) return undefined;
  const id = textOf(j.ID);
  if (id === '') return undefined;
  const status = textOf(j.Status);
  let state = textOf(j.State);
  if (state === '') state = /^Up\b/.test(status) ? 'running' : /^Exited\b/.test(status) ? 'exited' : '';
  const first = textOf(j.Names).split(',')[0];
  return { id, name: first === '' ? id.slice(0, 12) : first, image: textOf(j.Image), status, state, ports: textOf(j.Ports) };
}

function pod(item: Json): PodInfo | undefined {
  if (!isObject(item)) return undefined;
  const meta = field(item, 'metadata');
  const name = textOf(field(meta, 'name'));
  if (!isObject(meta) || name === '') return undefined;
  const status = field(item, 'status');
  const spec = field(item, 'spec');
  const containers = list(field(spec, 'containers')).map((c) => textOf(field(c, 'name'))).filter((n) => n !== '');
  const statuses = list(field(status, 'containerStatuses')).filter(isObject);
  const ready = statuses.filter((s) => s.ready === true).length;
  const restarts = statuses.reduce<number>((sum, s) => sum + (typeof s.restartCount === 'number' ? s.restartCount : 0), 0);
  const node = textOf(field(spec, 'nodeName'));
  return {
    namespace: textOf(field(meta, 'namespace')) || 'default',
    name,
    phase: textOf(field(status, 'phase')),
    containers,
    ready: `${ready}/${containers.length}`,
    restarts,
    ...(node !== '' ? { node } : {}),
  };
}

export function parseDiscovery(output: string): DiscoveryResult {
  const sections = splitSections(output);
  const d = section(sections.get('docker'));
  const k = section(sections.get('kubectl'));
  const containers =
    d.status === 'ok' || d.status === 'sudo'
      ? d.body.filter((l) => l.trim().startsWith('{')).flatMap((l) => container(l) ?? [])
      : [];
  const pods = k.status === 'ok' ? list(field(readJson(k.body.join('\n')), 'items')).flatMap((i) => pod(i) ?? []) : [];
  const docker: DiscoveryResult['docker'] = { status: d.status, containers };
  const kubectl: DiscoveryResult['kubectl'] = { status: k.status, pods };
  if (d.status === 'error') docker.error = errorText(d.body);
  if (k.status === 'error') kubectl.error = errorText(k.body);
  return { docker, kubectl };
}

// bash when the container has it, else sh.
const INNER_SHELL = `sh -c ${shellQuoted('command -v bash >/dev/null 2>&1 && exec bash || exec sh')}`;

export function dockerShellCommand(c: Pick<ContainerInfo, 'id'>, sudo: boolean): string {
  return `${sudo ? 'sudo ' : ''}docker exec -it ${shellQuoted(c.id)} ${INNER_SHELL}`;
}

// A container is named only for pods with more than one.
export function kubectlShellCommand(p: Pick<PodInfo, 'namespace' | 'name' | 'containers'>, container?: string): string {
  const named = container !== undefined && p.containers.length > 1 ? ` -c ${shellQuoted(container)}` : '';
  return `kubectl exec -it -n ${shellQuoted(p.namespace)} ${shellQuoted(p.name)}${named} -- ${INNER_SHELL}`;
}
