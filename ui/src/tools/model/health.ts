// The host's health and process listings as the server-tool scripts print them: sections opened
// by "@@name" lines, read into numbers. Nothing here throws: a missing or malformed section
// leaves its fields absent.

export type Sections = Map<string, string[]>;

export interface DiskUsage {
  mount: string;
  filesystem: string;
  totalKb: number;
  usedKb: number;
  availableKb: number;
}

export interface HealthSample {
  at: number;
  os: string;
  disks: DiskUsage[];
  cpuTicks?: { busy: number; total: number };
  cpuInstant?: number;
  memTotal?: number;
  memAvailable?: number;
  swapTotal?: number;
  swapUsed?: number;
  load?: [number, number, number];
  uptimeSec?: number;
  net?: { rx: number; tx: number };
}

export interface HealthMetrics {
  at: number;
  os: string;
  supported: boolean;
  load?: [number, number, number];
  uptimeSec?: number;
  disks: DiskUsage[];
  cpuPercent?: number;
  memory?: { total: number; used: number };
  swap?: { total: number; used: number };
  net?: { rxRate: number; txRate: number };
}

export interface ProcessRow {
  pid: number;
  user: string;
  cpu: number;
  mem: number;
  rssKb: number;
  command: string;
  name: string;
}

const MARKER = /^@@([A-Za-z0-9_-]+)$/;

export function splitSections(text: string): Sections {
  const sections: Sections = new Map();
  let current: string[] | undefined;
  for (const line of text.replace(/\r/g, '').split('\n')) {
    const m = MARKER.exec(line);
    if (m) {
      current = m[1] === 'end' ? undefined : [];
      if (current) sections.set(m[1], current);
      continue;
    }
    current?.push(line);
  }
  return sections;
}

// An empty text reads as 0; a text that is no number gives NaN, which every reader treats as missing.
export function parseNumber(text: string): number {
  return Number(text.trim().replace(',', '.'));
}

const known = (n: number | undefined): n is number => n !== undefined && !Number.isNaN(n);

const PSEUDO_FILESYSTEMS = new Set([
  'tmpfs', 'devtmpfs', 'udev', 'overlay', 'shm', 'none', 'proc', 'sysfs', 'cgroup', 'cgroup2', 'devfs',
  'squashfs', 'efivarfs', 'run', 'nsfs', 'tracefs', 'securityfs', 'fdescfs', 'linprocfs', 'mqueue', 'ramfs',
]);
const SYSTEM_MOUNTS = ['/proc', '/sys', '/dev', '/run'];
const DF_LINE = /^(.+?)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)%\s+(\/.*)$/;

export function parseDisks(lines: string[]): DiskUsage[] {
  const disks: DiskUsage[] = [];
  const devices = new Set<string>();
  for (const line of lines.slice(1)) {
    const m = DF_LINE.exec(line);
    if (!m) continue;
    const [, filesystem, total, used, available, , mount] = m;
    const fs = filesystem.toLowerCase();
    if (PSEUDO_FILESYSTEMS.has(fs) || /^map\s/.test(fs)) continue;
    if (filesystem.startsWith('/dev/loop') || mount.startsWith('/snap/')) continue;
    if (Number(total) === 0) continue;
    if (SYSTEM_MOUNTS.some((p) => mount === p || mount.startsWith(p + '/'))) continue;
    if (mount.startsWith('/System/Volumes/') && mount !== '/System/Volumes/Data') continue;
    if (filesystem.startsWith('/dev/')) {
      // The first mount of a device wins.
      if (devices.has(filesystem)) continue;
      devices.add(filesystem);
    }
    disks.push({ mount, filesystem, totalKb: Number(total), usedKb: Number(used), availableKb: Number(available) });
  }
  return disks;
}

type Memory = Pick<HealthSample, 'memTotal' | 'memAvailable' | 'swapTotal' | 'swapUsed'>;

export function parseMeminfo(lines: string[]): Memory {
  const kb = new Map<string, number>();
  for (const line of lines) {
    const m = /^(\w+(?:\(\w+\))?):\s+(\d+)/.exec(line);
    if (m) kb.set(m[1], Number(m[2]) * 1024);
  }
  const out: Memory = {};
  const get = (k: string) => kb.get(k);
  if (kb.has('MemTotal')) out.memTotal = get('MemTotal');
  if (kb.has('MemAvailable')) out.memAvailable = get('MemAvailable');
  else if (kb.has('MemFree')) out.memAvailable = (get('MemFree') ?? 0) + (get('Buffers') ?? 0) + (get('Cached') ?? 0);
  if (kb.has('SwapTotal')) out.swapTotal = get('SwapTotal');
  if (kb.has('SwapTotal') && kb.has('SwapFree')) out.swapUsed = (get('SwapTotal') ?? 0) - (get('SwapFree') ?? 0);
  return out;
}

export function parseCpuLine(lines: string[]): { busy: number; total: number } | undefined {
  const line = lines.find((l) => /^cpu\s/.test(l));
  if (line === undefined) return undefined;
  // user, nice, system, idle, iowait, irq, softirq, steal
  const values = line.trim().split(/\s+/).slice(1, 9).map((t) => {
    const n = parseNumber(t);
    return Number.isNaN(n) ? 0 : n;
  });
  const total = values.reduce((a, b) => a + b, 0);
  return { busy: total - (values[3] ?? 0) - (values[4] ?? 0), total };
}

export function parseNetDev(lines: string[]): { rx: number; tx: number } | undefined {
  let rx = 0, tx = 0, counted = 0;
  for (const line of lines) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    if (line.slice(0, colon).trim() === 'lo') continue;
    const numbers = line.slice(colon + 1).trim().split(/\s+/).filter((t) => t !== '').map(Number);
    if (numbers.length < 9 || Number.isNaN(numbers[0]) || Number.isNaN(numbers[8])) continue;
    rx += numbers[0];
    tx += numbers[8];
    counted++;
  }
  return counted ? { rx, tx } : undefined;
}

export function parseNetstat(lines: string[]): { rx: number; tx: number } | undefined {
  const at = lines.findIndex((l) => /\bIbytes\b/.test(l));
  if (at < 0) return undefined;
  const header = lines[at].trim().split(/\s+/);
  const ib = header.indexOf('Ibytes'), ob = header.indexOf('Obytes');
  if (ib < 0 || ob < 0) return undefined;
  const seen = new Set<string>();
  let rx = 0, tx = 0;
  lines.forEach((line, i) => {
    if (i === at) return;
    const f = line.trim().split(/\s+/);
    if (f.length < 3 || !f[2].startsWith('<Link') || f[0].startsWith('lo') || seen.has(f[0])) return;
    // Link rows may lack a column (no address): shift by the difference in field counts.
    const shift = f.length - header.length;
    const r = Number(f[ib + shift]), t = Number(f[ob + shift]);
    if (!Number.isFinite(r) || !Number.isFinite(t)) return;
    seen.add(f[0]);
    rx += r;
    tx += t;
  });
  return seen.size ? { rx, tx } : undefined;
}

const UNITS: Record<string, number> = { K: 1024, M: 1024 ** 2, G: 1024 ** 3, T: 1024 ** 4 };

export function parseSize(text: string): number {
  const m = /^([+-]?\d+(?:[.,]\d+)?)([KMGT])?$/i.exec(text.trim());
  if (!m) return NaN;
  return parseNumber(m[1]) * (m[2] ? UNITS[m[2].toUpperCase()] : 1);
}

const numbersIn = (text: string) => (text.match(/[+-]?\d+(?:[.,]\d+)?/g) ?? []).map(parseNumber);

type SysctlFields = Omit<HealthSample, 'at' | 'os' | 'disks'>;

export function parseSysctl(sections: Sections, serverTime: number): SysctlFields {
  const values = new Map<string, string>();
  for (const line of sections.get('sysctl') ?? []) {
    const eq = line.indexOf('=');
    if (eq <= 0) continue;
    values.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  const num = (k: string) => (values.has(k) ? parseNumber(values.get(k) ?? '') : NaN);
  const out: SysctlFields = {};
  const ncpu = known(num('hw.ncpu')) && num('hw.ncpu') !== 0 ? num('hw.ncpu') : 1;
  const memsize = num('hw.memsize');
  const memTotal = known(memsize) && memsize !== 0 ? memsize : num('hw.physmem');
  if (known(memTotal) && memTotal > 0) out.memTotal = memTotal;

  const vmstat = sections.get('vmstat') ?? [];
  const pageSize = Number(/page size of (\d+) bytes/.exec(vmstat[0] ?? '')?.[1] ?? NaN);
  if (out.memTotal !== undefined && pageSize > 0) {
    const pages = new Map<string, number>();
    for (const line of vmstat) {
      const m = /^"?([^":]+)"?:\s+(\d+)\.?$/.exec(line.trim());
      if (m) pages.set(m[1], Number(m[2]));
    }
    const count = (k: string) => pages.get(k) ?? 0;
    const used = (count('Pages active') + count('Pages wired down') + count('Pages occupied by compressor')) * pageSize;
    if (used > 0) out.memAvailable = Math.max(0, out.memTotal - used);
  }
  const bsdPage = num('vm.stats.vm.v_page_size'), free = num('vm.stats.vm.v_free_count');
  if (out.memAvailable === undefined && bsdPage > 0 && known(free)) {
    const inactive = num('vm.stats.vm.v_inactive_count');
    out.memAvailable = (free + (known(inactive) ? inactive : 0)) * bsdPage;
  }

  const swap = values.get('vm.swapusage') ?? '';
  const swapTotal = parseSize(/total\s*=\s*(\S+)/.exec(swap)?.[1] ?? '');
  const swapUsed = parseSize(/used\s*=\s*(\S+)/.exec(swap)?.[1] ?? '');
  if (known(swapTotal)) out.swapTotal = swapTotal;
  if (known(swapUsed)) out.swapUsed = swapUsed;

  const load = numbersIn(values.get('vm.loadavg') ?? '');
  if (load.length >= 3 && load.slice(0, 3).every(known)) out.load = [load[0], load[1], load[2]];

  const boot = Number(/sec\s*=\s*(\d+)/.exec(values.get('kern.boottime') ?? '')?.[1] ?? NaN);
  if (boot > 0 && serverTime > boot) out.uptimeSec = serverTime - boot;

  const cp = (values.get('kern.cp_time') ?? '').split(/[\s,]+/).filter((t) => t !== '').map(parseNumber);
  if (cp.length >= 5 && cp.every(known)) {
    const sum = cp.reduce((a, b) => a + b, 0);
    out.cpuTicks = { busy: sum - cp[4], total: sum };
  } else {
    const ps = (sections.get('pscpu') ?? []).filter((l) => l.trim() !== '').map(parseNumber).filter(known);
    if (ps.length) out.cpuInstant = Math.min(100, ps.reduce((a, b) => a + b, 0) / ncpu);
  }
  const net = parseNetstat(sections.get('netstat') ?? []);
  if (net) out.net = net;
  return out;
}

export function parseHealthSample(output: string, at: number): HealthSample {
  const sections = splitSections(output);
  const os = (sections.get('os') ?? []).find((l) => l.trim() !== '')?.trim() ?? '';
  const sample: HealthSample = { at, os, disks: parseDisks(sections.get('df') ?? []) };
  const serverTime = parseNumber((sections.get('now') ?? [])[0] ?? 'x');
  if (sections.has('stat') || sections.has('meminfo')) {
    const ticks = parseCpuLine(sections.get('stat') ?? []);
    if (ticks) sample.cpuTicks = ticks;
    Object.assign(sample, parseMeminfo(sections.get('meminfo') ?? []));
    const load = ((sections.get('loadavg') ?? [])[0] ?? '').trim().split(/\s+/).slice(0, 3).map(parseNumber);
    if (load.length === 3 && load.every(known)) sample.load = [load[0], load[1], load[2]];
    const up = parseNumber(((sections.get('uptime') ?? [])[0] ?? '').trim().split(/\s+/)[0] || 'x');
    if (known(up)) sample.uptimeSec = up;
    const net = parseNetDev(sections.get('netdev') ?? []);
    if (net) sample.net = net;
  } else if (sections.has('sysctl')) {
    Object.assign(sample, parseSysctl(sections, serverTime));
  }
  return sample;
}

export function deriveHealth(current: HealthSample, previous?: HealthSample): HealthMetrics {
  const m: HealthMetrics = {
    at: current.at,
    os: current.os,
    supported: current.memTotal !== undefined || current.cpuTicks !== undefined || current.cpuInstant !== undefined,
    disks: current.disks,
  };
  if (current.load) m.load = current.load;
  if (current.uptimeSec !== undefined) m.uptimeSec = current.uptimeSec;
  if (current.cpuInstant !== undefined) m.cpuPercent = current.cpuInstant;
  else if (current.cpuTicks && previous?.cpuTicks) {
    const dT = current.cpuTicks.total - previous.cpuTicks.total;
    const dB = current.cpuTicks.busy - previous.cpuTicks.busy;
    if (dT > 0 && dB >= 0) m.cpuPercent = Math.min(100, Math.max(0, (dB / dT) * 100));
  }
  if (current.memTotal !== undefined && current.memAvailable !== undefined)
    m.memory = { total: current.memTotal, used: Math.max(0, current.memTotal - current.memAvailable) };
  if (current.swapTotal !== undefined) m.swap = { total: current.swapTotal, used: Math.max(0, current.swapUsed ?? 0) };
  if (current.net && previous?.net) {
    const seconds = (current.at - previous.at) / 1000;
    const rx = current.net.rx - previous.net.rx, tx = current.net.tx - previous.net.tx;
    if (seconds > 0 && rx >= 0 && tx >= 0) m.net = { rxRate: rx / seconds, txRate: tx / seconds };
  }
  return m;
}

export function processName(command: string): string {
  const c = command.trim();
  if (c.startsWith('[')) return /^\[([^\]/]*)/.exec(c)?.[1] ?? '';
  const word = c.split(/\s+/)[0] ?? '';
  return word.slice(word.lastIndexOf('/') + 1) || word;
}

export function parseProcesses(output: string): ProcessRow[] {
  const sections = splitSections(output);
  const rows: ProcessRow[] = [];
  const row = (pid: string, user: string, cpu: number, mem: number, rssKb: number, command: string) => {
    const cmd = command.trim();
    rows.push({ pid: Number(pid), user, cpu, mem, rssKb, command: cmd, name: processName(cmd) });
  };
  const basic = sections.get('basic');
  if (basic) {
    for (const line of basic) {
      const m = /^\s*(\d+)\s+(\S.*)$/.exec(line);
      if (m) row(m[1], '', 0, 0, 0, m[2]);
    }
    return rows;
  }
  const orZero = (n: number) => (Number.isNaN(n) ? 0 : n);
  for (const line of sections.get('ps') ?? []) {
    const m = /^\s*(\d+)\s+(\S+)\s+([\d.,]+)\s+([\d.,]+)\s+(\d+)\s+(\S.*)$/.exec(line);
    if (m) row(m[1], m[2], orZero(parseNumber(m[3])), orZero(parseNumber(m[4])), orZero(Number(m[5])), m[6]);
  }
  return rows;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

export function formatBytes(bytes: number): string {
  if (Number.isNaN(bytes) || bytes < 0) return '-';
  let v = bytes, i = 0;
  while (v >= 1024 && i < BYTE_UNITS.length - 1) {
    v /= 1024;
    i++;
  }
  const shown = i > 0 && v < 10 ? v.toFixed(1) : String(Math.round(v));
  return `${shown} ${BYTE_UNITS[i]}`;
}

export function formatUptime(seconds: number): string {
  if (Number.isNaN(seconds) || seconds < 0) return '-';
  const d = Math.floor(seconds / 86400), h = Math.floor((seconds % 86400) / 3600), m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}
