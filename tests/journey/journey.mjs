// The customer journey in the real window, played as the development user inside the journey's
// private session (journey.sh): the application binary on a private Xvfb with a private session
// bus and keyring, driven through its page's own bridge (window.ipc.postMessage, events seen at
// window.receive) over WebKit's remote inspector, and the native folder picker through xdotool.
// Signs in, installs the seed library into a picked folder, updates, repairs and uninstalls it,
// checks on disk after each step what the installation must have written or removed, saves a
// screenshot of every step into VT_OUT and fails on any error event.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';

const env = process.env;
const out = env.VT_OUT;
const home = env.HOME;
const inspector = '127.0.0.1:9417';
const destination = '/Users/Shared/Biblioteca';
const secondDestination = '/Users/Shared/Guitarras';
const name = 'Aurora Strings';
const installed = `${destination}/${name}`;
const records = {
  serviceCenter: `/Library/Application Support/Native Instruments/Service Center/${name}.xml`,
  systemList: `/Library/Preferences/com.native-instruments.${name}.plist`,
  userList: `${home}/Library/Preferences/com.native-instruments.${name}.plist`,
  installedProducts: `/Users/Shared/Native Instruments/installed_products/${name}.json`,
  artwork: `/Users/Shared/NI Resources/image/${name}/MST_artwork.png`,
  tile: `/Users/Shared/NI Resources/image/${name}/NKS2_software_tile.webp`,
};

// Node's own WebSocket where it has one, else the one that playwright-core of the page tests brings.
const Socket = globalThis.WebSocket ??
  createRequire(import.meta.url)(`${env.VT_SOURCE_DIR}/tests/page/node_modules/playwright-core/lib/utilsBundle.js`).ws;

const children = [];
const pids = [];
let display = '';
let shots = 0;
const started = Date.now();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (text) => console.log(`journey: [${((Date.now() - started) / 1000).toFixed(1)} s] ${text}`);

async function until(what, test, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${seconds} s waiting for ${what}`);
    await sleep(250);
  }
}

function expect(condition, text) {
  if (!condition) throw new Error(text);
}

// --- the display, the session bus and the keyring --------------------------------------------

async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  children.push(xvfb);
  let text = '';
  xvfb.stdout.on('data', (chunk) => { text += chunk; });
  const number = await until('the X server', () => /^\d+\n/.test(text) && text.trim(), 30);
  display = `:${number}`;
}

function startSessionBus() {
  const bus = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'])
    .toString().trim().split('\n');
  pids.push(Number(bus[1]));
  const keyring = `${home}/.journey-keyring`;
  fs.mkdirSync(`${keyring}/run`, { recursive: true, mode: 0o700 });
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: bus[0] };
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
    input: 'dev', stdio: ['pipe', 'ignore', 'ignore'],
    env: { ...busEnv, XDG_DATA_HOME: keyring, XDG_RUNTIME_DIR: `${keyring}/run` },
  });
  return bus[0];
}

function screenshot(step) {
  shots += 1;
  const file = `${out}/${String(shots).padStart(2, '0')}-${step}.png`;
  execFileSync(env.VT_SCREENSHOT, [file], { env: { ...env, DISPLAY: display } });
  log(`screenshot ${file}`);
}

// --- the page, through WebKit's remote inspector ---------------------------------------------

class Page {
  constructor(socket) {
    this.socket = socket;
    this.target = null;
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    this.expectedErrors = [];
    socket.onmessage = (message) => this.received(JSON.parse(String(message.data)));
  }

  static async open() {
    const listing = await until('the remote inspector', async () => {
      try {
        const reply = await fetch(`http://${inspector}/`);
        const text = await reply.text();
        return /\/socket\/\d+\/\d+\/WebPage/.exec(text)?.[0];
      } catch {
        return null;
      }
    }, 90);
    const socket = new Socket(`ws://${inspector}${listing}`);
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = () => reject(new Error('the remote inspector refused the connection'));
    });
    const page = new Page(socket);
    await until('the page target', () => page.target, 30);
    return page;
  }

  received(message) {
    if (message.method === 'Target.targetCreated') this.target = message.params.targetInfo.targetId;
    if (message.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(message.params.message);
    const waiter = this.waiting.get(inner.id);
    if (!waiter) return;
    this.waiting.delete(inner.id);
    if (inner.error || inner.result?.wasThrown) waiter.reject(new Error(`script failed: ${JSON.stringify(inner)}`));
    else waiter.resolve(inner.result.result.value);
  }

  evaluate(expression) {
    const id = this.next++;
    const message = { id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } };
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget',
        params: { targetId: this.target, message: JSON.stringify(message) } }));
    });
  }

  // Every event the native side hands to the page is copied aside before the page sees it.
  async watch() {
    await until('the page', () => this.evaluate(
      "document.readyState === 'complete' && typeof window.receive === 'function'"), 60);
    await this.evaluate(`if (!window.journeyEvents) {
      window.journeyEvents = [];
      const receive = window.receive;
      window.receive = function (event) {
        window.journeyEvents.push(JSON.parse(JSON.stringify(event)));
        return receive(event);
      };
    }`);
  }

  post(command) {
    log(`page posts ${JSON.stringify(command)}`);
    return this.evaluate(`window.ipc.postMessage(${JSON.stringify(JSON.stringify(command))})`);
  }

  // The events since the last call; an error event ends the journey, a question is answered.
  async poll() {
    const fresh = JSON.parse(await this.evaluate('JSON.stringify(window.journeyEvents.splice(0))'));
    for (const event of fresh) {
      if (event.type !== 'progress') log(`event ${JSON.stringify(event).slice(0, 300)}`);
      const expected = event.type === 'error' && this.expectedErrors.indexOf(event.message) >= 0;
      if (expected) this.expectedErrors.splice(this.expectedErrors.indexOf(event.message), 1);
      else if (event.type === 'error' || event.type === 'cancelled')
        throw new Error(`error event: ${JSON.stringify(event)}`);
      if (event.type === 'confirmChoice') {
        const choice = Array.isArray(event.buttons) && event.buttons.length ? event.buttons[0] : undefined;
        await this.post({ action: 'confirmationReply', id: 0, token: event.token, choice });
      }
      if (event.type === 'confirmUninstall')
        await this.post({ action: 'confirmationReply', id: 0, token: event.token, confirmed: true, moveToTrash: true });
      this.events.push(event);
    }
  }

  async waitFor(what, test, seconds) {
    return until(what, async () => {
      await this.poll();
      const index = this.events.findIndex(test);
      if (index < 0) return null;
      return this.events.splice(0, index + 1)[index];
    }, seconds);
  }
}

// --- the native folder picker ----------------------------------------------------------------

function visibleWindows() {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.*'],
    { env: { ...env, DISPLAY: display } });
  return new Set(found.stdout.toString().split('\n').filter(Boolean));
}

// The picker is the one window that is new since `before`: the path of `folder`, an empty
// folder (so that nothing in it can be completed or chosen instead), is typed into its location
// entry, Return goes into it and a second Return, where still needed, takes it.
async function pickFolder(folder, before) {
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...env, DISPLAY: display } });
  const picker = await until('the folder picker', () => {
    const fresh = [...visibleWindows()].filter((id) => !before.has(id));
    return fresh.length ? fresh[0] : null;
  }, 60);
  await sleep(1000);
  screenshot('folder-picker');
  xdotool('windowfocus', '--sync', picker);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  await sleep(300);
  fs.mkdirSync(folder, { recursive: true });
  xdotool('type', '--delay', '20', `${folder}/`);
  await sleep(500);
  xdotool('key', 'Return');
  await sleep(1500);
  if (visibleWindows().has(picker)) xdotool('key', 'Return');
  await until('the folder picker to close', () => !visibleWindows().has(picker), 30);
}

// --- what the disk must show -----------------------------------------------------------------

// The user's property list of the library says whether it is registered for the user.
function userRemoved() {
  const read = spawnSync('python3', ['-c',
    'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb")).get("UserRemoved"))',
    records.userList]);
  return read.stdout.toString().trim();
}

function checkLibrary(step) {
  const check = spawnSync(env.VT_LIBRARY_CHECK, [installed]);
  expect(check.status === 0, `${step}: the installed library has problems:\n${check.stdout}`);
  for (const [what, file] of Object.entries(records))
    expect(fs.existsSync(file), `${step}: ${what} is missing: ${file}`);
  expect(userRemoved() === '0', `${step}: the user's property list does not say the library is there`);
  log(`${step}: every sample reference resolves inside ${installed}; cache files, Kontakt records and artwork are in place`);
}

function checkRemoved() {
  for (const [what, file] of Object.entries(records))
    if (what !== 'userList') expect(!fs.existsSync(file), `uninstall: ${what} is still there: ${file}`);
  expect(userRemoved() === '1', 'uninstall: the user\'s property list does not say the library was removed');
  expect(!fs.existsSync(installed), `uninstall: ${installed} is still there`);
  log('uninstall: nothing of the library is registered any more');
}

// --- the journey -----------------------------------------------------------------------------

async function journey() {
  await startDisplay();
  const bus = startSessionBus();
  const app = spawn(env.VT_APP, [], {
    stdio: ['ignore', 'inherit', 'inherit'],
    env: { ...env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, NO_AT_BRIDGE: '1',
      WEBKIT_INSPECTOR_HTTP_SERVER: inspector },
  });
  children.unshift(app);
  app.on('exit', (code, signal) => log(`the application ended (${code ?? signal})`));

  const page = await Page.open();
  await page.watch();
  await page.post({ action: 'state', id: 0 });
  await page.waitFor('the signed-out state', (e) => e.type === 'state' && !e.state.authenticated, 60);
  screenshot('signed-out');

  await page.post({ action: 'login', id: 0, email: 'ana@example.com', password: 'senha-ana', remember: true });
  await page.waitFor('the signed-in state', (e) => e.type === 'state' && e.state.authenticated, 60);
  await sleep(1000);
  screenshot('signed-in');

  const before = visibleWindows();
  await page.post({ action: 'install', id: 1 });
  await pickFolder(destination, before);
  await page.waitFor('the installation', (e) => e.type === 'done' && e.id === 1, 300);
  await sleep(1000);
  screenshot('installed');
  checkLibrary('install');

  await page.post({ action: 'update', id: 1 });
  const updated = await page.waitFor('the update', (e) => e.type === 'done' && e.id === 1, 300);
  expect(updated.updated === true, 'update: the done event does not say updated');
  expect(fs.readFileSync(`${installed}/${name}.nicnt`, 'latin1').includes('<ContentVersion>1.2.0</ContentVersion>'),
    'update: the NICNT is not the new release\'s');
  await sleep(1000);
  screenshot('updated');
  checkLibrary('update');

  const sample = `${installed}/Samples/Violinos 1.ncw`;
  const old = fs.readFileSync(sample);
  await page.post({ action: 'updateSamples', id: 1 });
  const samples = await page.waitFor('the samples update', (e) => e.type === 'done' && e.id === 1, 300);
  expect(samples.updated === true, 'updateSamples: the done event does not say updated');
  expect(!fs.readFileSync(sample).equals(old), 'updateSamples: the revised sample was not replaced');
  await sleep(1000);
  screenshot('samples-updated');
  checkLibrary('updateSamples');

  await page.post({ action: 'repair', id: 1 });
  const repaired = await page.waitFor('the repair', (e) => e.type === 'done' && e.id === 1, 300);
  expect(repaired.repair === true, 'repair: the done event does not say repair');
  await sleep(1000);
  screenshot('repaired');
  checkLibrary('repair');

  // The second library's download breaks off halfway once; continuing finishes it.
  const interrupted = 'Transferência interrompida. Tente continuar a instalação.';
  page.expectedErrors.push(interrupted);
  const windows = visibleWindows();
  await page.post({ action: 'install', id: 2 });
  await pickFolder(secondDestination, windows);
  await page.waitFor('the interrupted download', (e) => e.type === 'error' && e.message === interrupted, 300);
  await sleep(1000);
  screenshot('interrupted');
  await page.post({ action: 'configure', id: 2 });
  const second = await page.waitFor('the continued installation', (e) => e.type === 'done' && e.id === 2, 300);
  await sleep(1000);
  screenshot('continued');
  expect(second.destination === `${secondDestination}/Cordel Guitars`, `configure: installed into ${second.destination}`);
  const continued = spawnSync(env.VT_LIBRARY_CHECK, [second.destination]);
  expect(continued.status === 0, `configure: the continued library has problems:\n${continued.stdout}`);

  await page.post({ action: 'uninstall', id: 1 });
  await page.waitFor('the uninstallation', (e) => e.type === 'uninstalled' && e.id === 1, 300);
  await sleep(1000);
  screenshot('uninstalled');
  checkRemoved();
}

let status = 0;
try {
  await journey();
  log(`the whole journey passed in ${((Date.now() - started) / 1000).toFixed(0)} s`);
} catch (failure) {
  console.error(`journey: FAILED: ${failure.message}`);
  try {
    if (display) screenshot('failure');
  } catch {
    // the display may be gone already
  }
  status = 1;
} finally {
  for (const child of children) child.kill('SIGTERM');
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already ended
    }
  }
}
process.exit(status);
