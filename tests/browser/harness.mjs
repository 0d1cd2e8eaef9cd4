// What the browser tests share: the built programs started as a user starts
// them and read line by line, a stand-in game server, a player, headless
// Chromium and its screenshots. Every start registers its own stop with the
// test, so nothing outlives a test, failed or not.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as pause } from 'node:timers/promises';

import { chromium } from 'playwright-core';

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const devBuild = path.join(sourceRoot, 'build', 'dev');

export const agentPath = process.env.LUMENRIFT_AGENT_PATH ?? path.join(devBuild, 'src', 'lumenrift-agent');
export const devstackPath = process.env.LUMENRIFT_DEVSTACK_PATH ?? path.join(devBuild, 'devstack', 'lumenrift-devstack');
export const screenshotFolder =
  process.env.LUMENRIFT_SCREENSHOTS ?? path.join(devBuild, 'tests', 'browser-screenshots');

// The machine is slow and shared: every wait is for an event, with a generous deadline.
export const deadline = 30_000;
const pollEvery = 100;

// Calls `probe` until it gives something truthy, which it returns; `what`
// names the awaited thing in the failure, with `detail()` when given.
export async function until(probe, what, { timeout = deadline, detail } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const found = await probe();
    if (found) return found;
    if (Date.now() > end) {
      throw new Error(`Gave up waiting for ${what} after ${timeout} ms${detail ? `\n${await detail()}` : ''}`);
    }
    await pause(pollEvery);
  }
}

const endings = new WeakMap();

// Runs `ending` when the test ends, before those registered earlier: what
// started last stops first, and a folder goes after the programs using it.
// Every ending runs; the failures among them fail the test.
export function atEnd(t, ending) {
  let stack = endings.get(t);
  if (!stack) {
    stack = [];
    endings.set(t, stack);
    t.after(async () => {
      const failures = [];
      while (stack.length > 0) {
        try {
          await stack.pop()();
        } catch (failure) {
          failures.push(failure);
        }
      }
      if (failures.length > 0) throw new AggregateError(failures, failures.map((failure) => failure.message).join('\n'));
    });
  }
  stack.push(ending);
}

// A temporary folder, removed when the test ends.
export async function tempFolder(t) {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'lumenrift-browser-'));
  atEnd(t, () => rm(folder, { recursive: true, force: true }));
  return folder;
}

// A sanitizer build's programs take their options from the test's environment.
const sanitizerOptions = Object.fromEntries(
  ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS'].filter((name) => process.env[name]).map((name) => [name, process.env[name]]),
);

// The first line of each kind of sanitizer report, as a sanitizer build of
// the programs writes it to standard error.
const sanitizerMarkers = [
  'ERROR: AddressSanitizer',
  'ERROR: LeakSanitizer',
  'WARNING: ThreadSanitizer',
  'ThreadSanitizer: ',
  'SUMMARY: UndefinedBehaviorSanitizer',
  ': runtime error: ',
];

// A started program whose standard output is kept as lines and standard error as text.
class Program {
  constructor(name, child) {
    this.name = name;
    this.child = child;
    this.lines = [];
    this.err = '';
    this.exit = null;
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (piece) => {
      pending += piece;
      const complete = pending.split('\n');
      pending = complete.pop();
      this.lines.push(...complete);
    });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (piece) => {
      this.err += piece;
    });
    this.exited = new Promise((resolve) => {
      child.on('close', (code, signal) => {
        if (pending) this.lines.push(pending);
        this.exit = { code, signal };
        resolve(this.exit);
      });
      child.on('error', (error) => {
        this.err += `cannot start: ${error.message}\n`;
        if (child.pid === undefined) {
          this.exit = { code: null, signal: null };
          resolve(this.exit);
        }
      });
    });
  }

  // What it said so far, for failure messages.
  transcript() {
    return `--- ${this.name} standard output ---\n${this.lines.join('\n')}\n--- ${this.name} standard error ---\n${this.err}`;
  }

  // The match of the first line matching `pattern`; fails when the program
  // ends or the deadline passes first.
  async waitForLine(pattern, { timeout = deadline } = {}) {
    const find = () => {
      for (const line of this.lines) {
        const match = line.match(pattern);
        if (match) return match;
      }
      if (this.exit) throw new Error(`${this.name} ended (${JSON.stringify(this.exit)}) without a line matching ${pattern}\n${this.transcript()}`);
      return null;
    };
    return until(find, `a line of ${this.name} matching ${pattern}`, { timeout, detail: () => this.transcript() });
  }

  // Its exit, within the deadline.
  async waitForExit({ timeout = deadline } = {}) {
    return until(() => this.exit, `${this.name} to end`, { timeout, detail: () => this.transcript() });
  }

  // Stops it with SIGTERM unless it ended already (SIGKILL if that does not
  // help), then fails if it did not stop cleanly or reported a fault.
  async stop() {
    if (!this.exit) {
      this.child.kill('SIGTERM');
      let timer;
      const ended = await Promise.race([this.exited, new Promise((resolve) => (timer = setTimeout(resolve, deadline)))]);
      clearTimeout(timer);
      if (!ended) {
        this.child.kill('SIGKILL');
        await this.exited;
        throw new Error(`${this.name} did not stop within ${deadline} ms of SIGTERM\n${this.transcript()}`);
      }
      if (this.exit.code !== 0) throw new Error(`${this.name} did not stop cleanly on SIGTERM: ${JSON.stringify(this.exit)}\n${this.transcript()}`);
    }
    if (sanitizerMarkers.some((marker) => this.err.includes(marker))) throw new Error(`${this.name} reported a fault\n${this.transcript()}`);
  }
}

// Starts `program` with exactly `env` (nothing inherited), stopped when the
// test ends. Its standard input stays open, as a launcher's pipe or a
// terminal would: the host-app commands take a closed one as "stop".
export function startProgram(t, program, args, env) {
  const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.on('error', () => {});
  const started = new Program(path.basename(program), child);
  atEnd(t, () => started.stop());
  return started;
}

// The devstack without --auto-approve: links wait for a person's decision.
// Its first line holds the addresses the agent is pointed at.
export async function startDevstack(t) {
  const devstack = startProgram(t, devstackPath, [], { PATH: '/usr/bin:/bin', ...sanitizerOptions });
  const [first] = await devstack.waitForLine(/^\{.*\}$/);
  const addresses = JSON.parse(first);
  return {
    program: devstack,
    service: addresses.service,
    website: addresses.website,
    agentEnvironment: {
      LUMENRIFT_SERVICE_URL: addresses.service,
      LUMENRIFT_WEBSITE_HOST: addresses.website,
      LUMENRIFT_REGIONS: JSON.stringify(addresses.regions),
    },
  };
}

// A stand-in game server on 127.0.0.1 that sends back whatever it receives.
export async function startEchoServer(t) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.pipe(socket);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  atEnd(t, () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return server.address().port;
}

// A user of the agent: a home of its own under `folder`, and in place of a
// browser a program that writes down each address the agent would open.
export async function makeAgentUser(folder, devstack) {
  const home = path.join(folder, 'home');
  await mkdir(home, { recursive: true });
  const opener = path.join(folder, 'open-url');
  const opened = `${opener}.log`;
  await writeFile(opener, '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$0.log"\n');
  await chmod(opener, 0o755);
  const env = {
    PATH: '/usr/bin:/bin',
    HOME: home,
    // The per-user data root and the secret key: the test's own, never the account's.
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'share'),
    ...devstack.agentEnvironment,
    LUMENRIFT_OPEN_URL: opener,
    ...sanitizerOptions,
  };
  return {
    folder,
    start: (t, args) => startProgram(t, agentPath, args, env),
    // The addresses the agent had opened so far, in order.
    openedAddresses: async () => (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean),
  };
}

// Headless Debian Chromium, closed when the test ends; a page of its own.
export async function openBrowser(t) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  atEnd(t, () => browser.close());
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(deadline);
  return page;
}

// The trimmed text of `locator` once `expected` (a string, a RegExp or a
// test function) holds for it. The locator is looked up afresh each time, so
// a page that redraws or reloads itself meanwhile is followed.
export async function waitForText(locator, expected, what) {
  const holds =
    typeof expected === 'function' ? expected : expected instanceof RegExp ? (text) => expected.test(text) : (text) => text === expected;
  let last = null;
  return until(
    async () => {
      // Not there yet, or more than one element: try again, and tell which at the end.
      last = await locator.textContent({ timeout: 1_000 }).then((text) => text?.trim() ?? null, (error) => error);
      return typeof last === 'string' && holds(last) ? last : null;
    },
    what,
    { detail: () => (last instanceof Error ? `last attempt: ${last.message}` : `last text: ${JSON.stringify(last)}`) },
  );
}

// A full-page screenshot named `name`.png in the screenshot folder.
export async function screenshot(page, name) {
  await mkdir(screenshotFolder, { recursive: true });
  await page.screenshot({ path: path.join(screenshotFolder, `${name}.png`), fullPage: true });
}

// A player: connects to host:port, sends `size` random bytes and returns
// them with what came back once as many arrived (or the connection ended).
// `header(localPort)` is what the game server is to see first, before the
// player's bytes; it is returned too, and waited for beside them.
export async function echoThrough(address, size, { header = () => '' } = {}) {
  const [host, port] = [address.slice(0, address.lastIndexOf(':')), Number(address.slice(address.lastIndexOf(':') + 1))];
  const sent = randomBytes(size);
  let first = Buffer.alloc(0);
  const received = await new Promise((resolve, reject) => {
    const pieces = [];
    let length = 0;
    const socket = net.connect({ host, port });
    const timer = setTimeout(() => socket.destroy(new Error(`only ${length} of ${size} bytes came back within ${deadline} ms`)), deadline);
    socket.on('connect', () => {
      first = Buffer.from(header(socket.localPort));
      socket.write(sent);
    });
    socket.on('data', (piece) => {
      pieces.push(piece);
      length += piece.length;
      if (length >= first.length + size) socket.end();
    });
    socket.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(Buffer.concat(pieces));
    });
  });
  return { sent, received, header: first };
}
