// What the browser test and the benchmark share: the page served from web/
// by a server of its own (started here, stopped by its process id), and
// Debian's chromium, headless, driven by playwright-core.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const webDir = fileURLToPath(new URL('..', import.meta.url));
export const projectDir = join(webDir, '..');

// The chromium on PATH (Debian's /usr/bin/chromium).
export function findChromium() {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(folder || '.', 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error('chromium is not on PATH (Debian: apt-get install chromium)');
}

// Servers still running, stopped by their process id when this process
// ends: normally, or on SIGINT or SIGTERM (then it ends as the signal would).
const running = new Set();
process.on('exit', () => running.forEach(stopServer));
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    running.forEach(stopServer);
    process.kill(process.pid, signal);
  });
}

// python3 -m http.server on a free loopback port; resolves once it listens.
export function startServer() {
  const server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1',
                                           '--directory', webDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(server);
  server.on('exit', () => running.delete(server));
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${output}`)), 10000);
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /port (\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        server.stdout.removeAllListeners('data');
        server.stdout.resume();
        resolve({ pid: server.pid, url: `http://127.0.0.1:${match[1]}/`, process: server });
      }
    });
    server.stderr.resume();
    server.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the server exited (${code}): ${output}`)); });
  });
}

export function stopServer(server) {
  if (!server) return;
  try {
    process.kill(server.pid, 'SIGTERM');
  } catch {
    // already gone
  }
}

// Headless chromium with a fresh profile, without the background traffic
// of a normal profile; --no-sandbox only as root (playwright adds it too).
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'sunras-chromium-'));
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--disable-quic'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, viewport: { width: 1400, height: 1000 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
