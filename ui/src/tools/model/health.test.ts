import { describe, expect, it } from 'vitest';
import {
  deriveHealth, formatBytes, formatUptime, parseCpuLine, parseDisks, parseHealthSample, parseMeminfo, parseNetDev,
  parseNetstat, parseNumber, parseProcesses, parseSize, processName, splitSections,
} from './health';

const linuxSample = (cpu: string, rx: number) => `junk before
@@os
Linux
@@now
1700000000
@@stat
${cpu}
cpu0 1 2 3 4 5 6 7 8
@@meminfo
MemTotal:        8000000 kB
MemFree:          500000 kB
MemAvailable:    2000000 kB
Active(anon):     100000 kB
SwapTotal:       1000000 kB
SwapFree:         750000 kB
@@loadavg
0.52 0.48 0.40 1/234 5678
@@uptime
90061.25 170000.00
@@netdev
Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
    lo: 999999    10    0    0    0     0          0         0   999999    10    0    0    0     0       0          0
  eth0: ${rx}    10    0    0    0     0          0         0   2000    10    0    0    0     0       0          0
  eth1: 100    1    0    0    0     0          0         0   50    1    0    0    0     0       0          0
@@df
Filesystem     1024-blocks      Used Available Capacity Mounted on
/dev/sda1         41152736  20576368  18462832      53% /
tmpfs              1635304         0   1635304       0% /dev/shm
overlay           41152736  20576368  18462832      53% /var/lib/docker/overlay2/x/merged
/dev/loop3           56320     56320         0     100% /snap/core/1
/dev/sda1         41152736  20576368  18462832      53% /home/bind
/dev/sdb1        103081248  1000000  96822648       2% /data
proc                     0         0         0       - /proc
/dev/sdc1          1000      10       990       1% /run/media/usb
@@end
`;

describe('health sample parsing', () => {
  it('cuts sections at marker lines, the later of two winning', () => {
    const s = splitSections('x\r\n@@a\r\n1\n@@b\n2\n@@a\n3\n@@end\nafter\n@@bad name\n');
    expect(s.get('a')).toEqual(['3']);
    expect(s.get('b')).toEqual(['2']);
    expect(s.has('end')).toBe(false);
  });

  it.each([
    [' 12 ', 12], ['1,5', 1.5], ['', 0], ['abc', NaN], ['1,5,2', NaN],
  ])('parseNumber(%j) is %s', (text, want) => expect(parseNumber(text)).toBe(want));

  it('reads one Linux sample and derives CPU from two', () => {
    const first = parseHealthSample(linuxSample('cpu  100 0 50 120 30 0 0 0', 1000), 10_000);
    expect(first).toMatchObject({
      os: 'Linux', memTotal: 8_192_000_000, memAvailable: 2_048_000_000, swapTotal: 1_024_000_000,
      swapUsed: 256_000_000, load: [0.52, 0.48, 0.4], uptimeSec: 90061.25, net: { rx: 1100, tx: 2050 },
      cpuTicks: { total: 300, busy: 150 },
    });
    expect(first.disks.map((d) => d.mount)).toEqual(['/', '/data']);
    expect(first.disks[0]).toEqual({
      mount: '/', filesystem: '/dev/sda1', totalKb: 41152736, usedKb: 20576368, availableKb: 18462832,
    });
    const alone = deriveHealth(first);
    expect(alone.cpuPercent).toBeUndefined();
    expect(alone.memory).toEqual({ total: 8_192_000_000, used: 6_144_000_000 });
    expect(alone.supported).toBe(true);

    // 3 s later: total +300, busy +75.
    const second = parseHealthSample(linuxSample('cpu  150 0 75 270 105 0 0 0', 4000), 13_000);
    const m = deriveHealth(second, first);
    expect(m.cpuPercent).toBe(25);
    expect(m.net).toEqual({ rxRate: 1000, txRate: 0 });
    // A counter that went down (a reboot) gives no CPU value and no rates.
    const after = deriveHealth(first, second);
    expect(after.cpuPercent).toBeUndefined();
    expect(after.net).toBeUndefined();
  });

  it('falls back to MemFree + Buffers + Cached without MemAvailable', () => {
    expect(parseMeminfo(['MemTotal: 1000 kB', 'MemFree: 100 kB', 'Buffers: 20 kB', 'Cached: 30 kB'])).toEqual({
      memTotal: 1_024_000, memAvailable: 153_600,
    });
    expect(parseMeminfo(['MemTotal: 1000 kB', 'MemFree: 100 kB']).memAvailable).toBe(102_400);
    expect(parseMeminfo(['garbage', 'SwapFree: 5 kB'])).toEqual({});
  });

  it('skips the disks that are no storage of their own', () => {
    const header = 'Filesystem 1024-blocks Used Available Capacity Mounted on';
    const skipped = [
      'devtmpfs 10 0 10 0% /dev', 'udev 10 0 10 0% /mnt/u', 'map auto_home 10 0 10 0% /System/Volumes/Data/home',
      '/dev/disk1s2 10 0 10 0% /System/Volumes/VM', '/dev/vda9 0 0 0 0% /empty', 'cgroup2 10 0 10 0% /x',
      '/dev/vda2 10 0 10 0% /sys/fs/pstore', 'line that is no disk',
    ];
    expect(parseDisks([header, ...skipped])).toEqual([]);
    expect(parseDisks([header, '/dev/disk1s1 10 5 5 50% /System/Volumes/Data']).map((d) => d.mount)).toEqual([
      '/System/Volumes/Data',
    ]);
    expect(parseDisks(['/dev/sda1 10 5 5 50% /'])).toEqual([]);  // the first line is the header
  });

  it('reads the cpu total line, interfaces other than loopback and link rows of netstat', () => {
    expect(parseCpuLine(['cpu0 1 1 1 1', 'cpu  1 x 1 1 1 1 1 1 100'])).toEqual({ total: 7, busy: 5 });
    expect(parseCpuLine(['intr 5'])).toBeUndefined();
    expect(parseNetDev(['lo: 1 2 3 4 5 6 7 8 9', 'eth0: 1 2 3'])).toBeUndefined();
    // netstat -ibn as macOS prints it: link rows without an address have one field less.
    const netstat = [
      'Name       Mtu   Network       Address            Ipkts Ierrs     Ibytes    Opkts Oerrs     Obytes  Coll',
      'lo0        16384 <Link#1>                           100     0      5000      100     0      5000     0',
      'en0        1500  <Link#4>    a4:83:e7:11:22:33     2000     0    300000     1500     0    100000     0',
      'en0        1500  192.168.1     192.168.1.20        2000     -    300000     1500     -    100000     -',
      'en0        1500  <Link#4>    a4:83:e7:11:22:33     2000     0    300000     1500     0    100000     0',
      'utun0      1380  <Link#12>                            10     0       700       12     0       800     0',
    ];
    expect(parseNetstat(netstat)).toEqual({ rx: 300700, tx: 100800 });
    expect(parseNetstat(['no header here'])).toBeUndefined();
  });

  it.each([
    ['2048.00M', 2_147_483_648], ['1024.50M', 1_074_266_112], ['1k', 1024], ['2G', 2 * 1024 ** 3], ['7', 7],
    ['M', NaN], ['', NaN],
  ])('parseSize(%j) is %s', (text, want) => expect(parseSize(text)).toBe(want));

  it('reads macOS through sysctl -n and vm_stat', () => {
    const out = `@@os
Darwin
@@now
1700086400
@@sysctl
hw.ncpu=8
hw.memsize=17179869184
vm.loadavg={ 1.50 1.25 1.00 }
kern.boottime={ sec = 1700000000, usec = 0 } Tue Nov 14 22:13:20 2023
vm.swapusage=total = 2048.00M  used = 1024.50M  free = 1023.50M  (encrypted)
@@vmstat
Mach Virtual Memory Statistics: (page size of 16384 bytes)
Pages free:                               12345.
Pages active:                            100000.
Pages wired down:                         50000.
"Pages occupied by compressor":           10000.
@@pscpu
 12.0
 4,0
 0.0
@@netstat
Name       Mtu   Network       Address            Ipkts Ierrs     Ibytes    Opkts Oerrs     Obytes  Coll
en0        1500  <Link#4>    a4:83:e7:11:22:33     2000     0    300000     1500     0    100000     0
@@df
Filesystem 1024-blocks Used Available Capacity Mounted on
/dev/disk3s1s1 971350180 10000000 500000000 2% /
@@end`;
    const s = parseHealthSample(out, 5);
    expect(s).toMatchObject({
      os: 'Darwin', memTotal: 17_179_869_184, memAvailable: 17_179_869_184 - 160_000 * 16384,
      swapTotal: 2_147_483_648, swapUsed: 1_074_266_112, load: [1.5, 1.25, 1], uptimeSec: 86400, cpuInstant: 2,
      net: { rx: 300000, tx: 100000 },
    });
    expect(s.cpuTicks).toBeUndefined();
    expect(s.disks.map((d) => d.mount)).toEqual(['/']);
  });

  it('reads FreeBSD through sysctl -n with kern.cp_time and page counts', () => {
    const out = `@@os
FreeBSD
@@now
100
@@sysctl
hw.ncpu=0
hw.physmem=4294967296
vm.stats.vm.v_page_size=4096
vm.stats.vm.v_free_count=1000
vm.stats.vm.v_inactive_count=500
kern.cp_time=10 0 20 0 70
=skipped
@@pscpu
50
@@end`;
    const s = parseHealthSample(out, 0);
    expect(s).toMatchObject({ os: 'FreeBSD', memTotal: 4294967296, memAvailable: 1500 * 4096, cpuTicks: { busy: 30, total: 100 } });
    expect(s.cpuInstant).toBeUndefined();
    expect(s.uptimeSec).toBeUndefined();
  });

  it('leaves a host without /proc or sysctl unsupported', () => {
    const m = deriveHealth(parseHealthSample('@@os\n\n  Plan9 \n@@df\n@@end\n', 1));
    expect(m).toEqual({ at: 1, os: 'Plan9', supported: false, disks: [] });
    expect(deriveHealth(parseHealthSample('', 1))).toEqual({ at: 1, os: '', supported: false, disks: [] });
  });
});

describe('process listings', () => {
  it('reads the column listing and the fallback one', () => {
    const rows = parseProcesses(`@@ps
    1 root      0.0  0.1 11000 /sbin/init splash
 4242 tester    1,5  0.3  2048 sleep 300
   77 root      0.0  0.0     0 [kworker/0:1-events]
bad line
@@end`);
    expect(rows).toEqual([
      { pid: 1, user: 'root', cpu: 0, mem: 0.1, rssKb: 11000, command: '/sbin/init splash', name: 'init' },
      { pid: 4242, user: 'tester', cpu: 1.5, mem: 0.3, rssKb: 2048, command: 'sleep 300', name: 'sleep' },
      { pid: 77, user: 'root', cpu: 0, mem: 0, rssKb: 0, command: '[kworker/0:1-events]', name: 'kworker' },
    ]);
    const basic = parseProcesses(`@@ps
@@basic
  PID TTY          TIME CMD
  321 pts/0    00:00:00 bash
@@end`);
    expect(basic).toEqual([
      { pid: 321, user: '', cpu: 0, mem: 0, rssKb: 0, command: 'pts/0    00:00:00 bash', name: '0' },
    ]);
  });

  it.each([
    ['[kworker/0:1]', 'kworker'], ['[rcu_sched]', 'rcu_sched'], ['/usr/bin/python3 -m x', 'python3'],
    ['  nginx: master  ', 'nginx:'], ['/usr/', '/usr/'], ['', ''],
  ])('processName(%j) is %j', (command, want) => expect(processName(command)).toBe(want));
});

describe('figures for people', () => {
  it.each([
    [1536, '1.5 KB'], [15360, '15 KB'], [512, '512 B'], [0, '0 B'], [1024 ** 5 * 2048, '2048 PB'], [-1, '-'], [NaN, '-'],
  ])('formatBytes(%s) is %j', (n, want) => expect(formatBytes(n)).toBe(want));

  it.each([
    [90061, '1d 1h'], [3900, '1h 5m'], [59, '0m'], [-5, '-'], [NaN, '-'],
  ])('formatUptime(%s) is %j', (n, want) => expect(formatUptime(n)).toBe(want));
});
