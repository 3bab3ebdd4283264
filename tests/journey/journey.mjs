// The customer journey in the real window, played as the development user inside the journey's
// private session (journey.sh): the application binary in Portuguese (in English for its last
// step) on the private Xvfb with a private session bus and keyring that journey.sh starts for it. The journey acts as a user does:
// it types the sign-in into the page with xdotool, presses the page's own buttons (found by their
// visible label, clicked in the page; a missing or disabled button fails it), answers the page's
// dialogs the same way and picks folders in the native folder picker through xdotool. After each
// step it checks what the card, the dock and the dialog say, and on disk what the installation
// must have written or removed.
// It quits and restarts the application twice (Ctrl+Q), as a user closing and reopening it,
// saves a screenshot of every step into VT_OUT and fails on any error event it did not expect.
// The page is reached over WebKit's remote inspector, which also copies every event the native
// side hands to the page.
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
const second = 'Cordel Guitars';
const installed = `${destination}/${name}`;
const records = {
  serviceCenter: `/Library/Application Support/Native Instruments/Service Center/${name}.xml`,
  systemList: `/Library/Preferences/com.native-instruments.${name}.plist`,
  userList: `${home}/Library/Preferences/com.native-instruments.${name}.plist`,
  installedProducts: `/Users/Shared/Native Instruments/installed_products/${name}.json`,
  artwork: `/Users/Shared/NI Resources/image/${name}/MST_artwork.png`,
  tile: `/Users/Shared/NI Resources/image/${name}/NKS2_software_tile.webp`,
};
// What the page says, in the language the journey runs in.
const text = {
  ready: 'Pronto para instalar neste computador',
  installedHere: '✓ Instalada neste computador',
  updateAvailable: 'Atualização disponível',
  installDone: 'Instalação concluída com sucesso!',
  updateDone: 'Atualização concluída com sucesso!',
  repairDone: 'Biblioteca verificada com sucesso!',
  interrupted: 'Transferência interrompida. Tente continuar a instalação.',
  // The title of the folder picker that an installation opens.
  whereToInstall: (product) => `Onde deseja instalar a ${product}?`,
};

// The language the application runs in, and the page's words for a text the controller sends in
// Portuguese (a button, a dialog's title), from the translation table the page is built from.
let language = 'pt';
const table = JSON.parse(fs.readFileSync(`${env.VT_SOURCE_DIR}/tools/translations/translations.json`, 'utf8'));
const said = (words) => (table[words] && table[words][language]) || words;

// Node's own WebSocket where it has one, else the one that playwright-core of the page tests brings.
const Socket = globalThis.WebSocket ??
  createRequire(import.meta.url)(`${env.VT_SOURCE_DIR}/tests/page/node_modules/playwright-core/lib/utilsBundle.js`).ws;

const children = [];
// The private display, session bus and keyring (scripts/lib/session.sh `desktop`).
const display = env.DISPLAY;
const bus = env.DBUS_SESSION_BUS_ADDRESS;
let shots = 0;
const started = Date.now();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (line) => console.log(`journey: [${((Date.now() - started) / 1000).toFixed(1)} s] ${line}`);

async function until(what, test, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${seconds} s waiting for ${what}`);
    await sleep(250);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

function expectEqual(actual, expected, what) {
  expect(JSON.stringify(actual) === JSON.stringify(expected),
    `${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`);
}

const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...env, DISPLAY: display } });

// With `painted`, the picture is taken once the page has painted (the first one of a start).
function screenshot(step, painted = false) {
  shots += 1;
  const file = `${out}/${String(shots).padStart(2, '0')}-${step}.png`;
  const args = painted ? ['--painted', '60', file] : [file];
  const taken = spawnSync(env.VT_SCREENSHOT, args, { env: { ...env, DISPLAY: display }, stdio: 'inherit' });
  expect(taken.status === 0, `the screenshot ${file} failed (status ${taken.status})`);
  log(`screenshot ${file}`);
}

// --- the page, through WebKit's remote inspector ---------------------------------------------

// Installed in the page: the controls a user sees, found by their visible label (or their
// accessible name), and the texts the card, the dock and the dialog show.
const pageHelpers = `window.journeyUi = {
  visible(node) {
    return !!node && node.getClientRects().length > 0 && !node.closest('[hidden]');
  },
  scope(where) {
    if (!where.startsWith('card:')) return document.querySelector(where);
    const wanted = where.slice(5);
    return [...document.querySelectorAll('#grid .card')]
      .find((card) => card.querySelector('h3') && card.querySelector('h3').textContent === wanted) || null;
  },
  // A button by its text (an icon button by its accessible name), any other control by its
  // accessible name (a card's picture opens the details as "Detalhes de <name>").
  label(node) {
    const named = node.getAttribute('aria-label') || '';
    if (node.tagName !== 'BUTTON') return named || node.textContent.trim();
    return node.textContent.trim() || named;
  },
  controls(where) {
    const root = this.scope(where);
    if (!root || !this.visible(root)) return null;
    return [...root.querySelectorAll('button, [role=button]')].filter((node) => this.visible(node));
  },
  buttons(where) {
    const found = this.controls(where);
    return found && found.map((node) => ({ label: this.label(node), disabled: !!node.disabled }));
  },
  press(where, label) {
    const found = this.controls(where);
    if (!found) return where + ' is not shown';
    const control = found.find((node) => this.label(node) === label);
    if (!control) return 'no control "' + label + '" in ' + where + ' (shown: ' +
      JSON.stringify(found.map((node) => this.label(node))) + ')';
    if (control.disabled) return 'the control "' + label + '" in ' + where + ' is disabled';
    control.click();
    return 'pressed';
  },
  text(selector) {
    const node = document.querySelector(selector);
    return node && this.visible(node) ? node.textContent.trim() : null;
  },
  card(name) {
    const card = this.scope('card:' + name);
    if (!card || !this.visible(card)) return null;
    const buttons = this.buttons('card:' + name).filter((button) => !button.label.startsWith('Detalhes de '));
    return { status: card.querySelector('.card-status').textContent.trim(), buttons };
  },
  dialog() {
    if (!this.visible(document.getElementById('modal'))) return null;
    return { title: this.text('#dialog-title'), buttons: this.buttons('#modal').map((button) => button.label) };
  },
  dock() {
    if (!this.visible(document.getElementById('transfer-panel'))) return null;
    return { title: this.text('#transfer-title'), file: this.text('#transfer-file'), stats: this.text('#transfer-stats') };
  },
};`;

class Page {
  constructor(socket) {
    this.socket = socket;
    this.target = null;
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    this.expectedErrors = [];
    // The button that answers a question of that title, when not its first.
    this.choices = {};
    socket.onmessage = (message) => this.received(JSON.parse(String(message.data)));
  }

  static async open() {
    const listing = await until('the remote inspector', async () => {
      try {
        const reply = await fetch(`http://${inspector}/`);
        const listed = await reply.text();
        return /\/socket\/\d+\/\d+\/WebPage/.exec(listed)?.[0];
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
    await page.watch();
    return page;
  }

  close() {
    this.socket.close();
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
    await this.evaluate(`${pageHelpers}
    if (!window.journeyEvents) {
      window.journeyEvents = [];
      const receive = window.receive;
      window.receive = function (event) {
        window.journeyEvents.push(JSON.parse(JSON.stringify(event)));
        return receive(event);
      };
    }`);
  }

  ui(method, ...args) {
    return this.evaluate(`window.journeyUi.${method}(${args.map((arg) => JSON.stringify(arg)).join(', ')})`);
  }

  // Presses the control of that label in `where` (a selector, or "card:<product name>").
  async press(where, label) {
    const result = await this.ui('press', where, label);
    expect(result === 'pressed', `pressing "${label}": ${result}`);
    log(`pressed "${label}" in ${where}`);
  }

  // Waits for the dialog of that title and presses one of its buttons. The page ignores clicks
  // for a moment after a dialog appears (so that a click meant for what was there before does not
  // answer it): the journey waits as long.
  async answer(title, label) {
    const shown = await until(`the dialog "${title}"`, async () => {
      const dialog = await this.ui('dialog');
      return dialog && dialog.title === title ? dialog : null;
    }, 60);
    await sleep(800);
    log(`dialog "${title}" offers ${JSON.stringify(shown.buttons)}`);
    await this.press('#modal', label);
  }

  async card(product) {
    const card = await this.ui('card', product);
    expect(card, `the card of ${product} is not shown`);
    return card;
  }

  // The card's status line and its buttons as the user sees them.
  async expectCard(product, status, buttons) {
    const card = await until(`the card of ${product} to say "${status}"`, async () => {
      const shown = await this.ui('card', product);
      return shown && shown.status === status ? shown : null;
    }, 30).catch(async (failure) => {
      throw new Error(`${failure.message}; it shows ${JSON.stringify(await this.ui('card', product))}`);
    });
    expectEqual(card.buttons, buttons, `the buttons of ${product}'s card`);
    log(`${product}: "${status}", ${JSON.stringify(buttons)}`);
  }

  async expectDock(title, file, stats) {
    const dock = await this.ui('dock');
    expect(dock, 'the transfer dock is not shown');
    expect(dock.title === title || (title instanceof RegExp && title.test(dock.title)),
      `the dock's title: ${JSON.stringify(dock)}, expected ${title}`);
    if (file !== undefined) expectEqual(dock.file, file, 'the dock\'s file line');
    if (stats !== undefined) expectEqual(dock.stats, stats, 'the dock\'s statistics line');
    log(`dock: ${JSON.stringify(dock)}`);
  }

  // The events since the last call; an error event ends the journey unless it was expected, a
  // question of the controller is answered in the page's dialog with the choice `choices` gives
  // for its title, else its first.
  async poll() {
    const fresh = JSON.parse(await this.evaluate('JSON.stringify(window.journeyEvents.splice(0))'));
    for (const event of fresh) {
      if (event.type !== 'progress') log(`event ${JSON.stringify(event).slice(0, 300)}`);
      const expected = event.type === 'error' && this.expectedErrors.indexOf(event.message) >= 0;
      if (expected) this.expectedErrors.splice(this.expectedErrors.indexOf(event.message), 1);
      else if (event.type === 'error' || event.type === 'cancelled')
        throw new Error(`error event: ${JSON.stringify(event)}`);
      if (event.type === 'confirmChoice') {
        const first = Array.isArray(event.buttons) && event.buttons.length ? event.buttons[0].label : 'Continuar';
        await this.answer(said(event.title), said(this.choices[event.title] || first));
      }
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

// The visible windows titled exactly `title`.
function windowsTitled(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern],
    { env: { ...env, DISPLAY: display } });
  return found.stdout.toString().split('\n').filter(Boolean);
}

// The picker is the toolkit's folder dialog, titled with the question the application asks. The
// path of `folder`, an empty folder (so that nothing in it can be completed or chosen instead), is
// typed into its location entry, and Return takes it: the dialog closes. A picker that stays open
// has not taken the folder, and the journey fails there rather than press anything again.
async function pickFolder(folder, title) {
  fs.mkdirSync(folder, { recursive: true });
  const picker = await until(`the folder picker "${title}"`, () => windowsTitled(title)[0], 60);
  xdotool('windowfocus', '--sync', picker);
  xdotool('key', '--clearmodifiers', 'ctrl+l');
  xdotool('type', '--delay', '20', `${folder}/`);
  screenshot('folder-picker');
  xdotool('key', 'Return');
  await until(`the folder picker to take ${folder}`, () => !windowsTitled(title).includes(picker), 30);
  log(`picked ${folder} in "${title}"`);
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

// --- the application ---------------------------------------------------------------------------

let app = null;

// Starts the application in `language` (the page follows LC_ALL, else LANG) and opens its page.
async function startApp() {
  const appEnv = { ...env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, NO_AT_BRIDGE: '1',
    LANG: language === 'pt' ? 'pt_BR.UTF-8' : 'en_US.UTF-8', WEBKIT_INSPECTOR_HTTP_SERVER: inspector };
  delete appEnv.LC_ALL;
  const started = spawn(env.VT_APP, [], { stdio: ['ignore', 'inherit', 'inherit'], env: appEnv });
  started.ended = new Promise((resolve) => started.on('exit', (code, signal) => {
    log(`the application ended (${code ?? signal})`);
    resolve(code ?? signal);
  }));
  children.unshift(started);
  app = started;
  return Page.open();
}

function appWindow() {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)],
    { env: { ...env, DISPLAY: display } });
  const windows = found.stdout.toString().split('\n').filter(Boolean);
  expect(windows.length, 'the application shows no window');
  return windows[0];
}

// Quits as a user does (Control+Q in the window) and starts the application again, in
// `language`.
async function restart(page, step) {
  page.close();
  xdotool('windowfocus', '--sync', appWindow());
  xdotool('key', '--clearmodifiers', 'ctrl+q');
  const ended = await Promise.race([app.ended, sleep(30000).then(() => 'still running')]);
  expect(ended === 0, `Control+Q did not quit the application (${ended})`);
  children.splice(children.indexOf(app), 1);
  const next = await startApp();
  await until('the saved sign-in', () => next.evaluate(
    "!document.body.classList.contains('signed-out') && document.querySelectorAll('#grid .card').length > 0"), 60);
  await sleep(1000);
  screenshot(step);
  return next;
}

// Types into a field of the page through the X server, as the keyboard does.
async function type(page, field, value) {
  xdotool('windowfocus', '--sync', appWindow());
  await page.evaluate(`document.getElementById(${JSON.stringify(field)}).focus()`);
  // On xdotool's standard input: a command line (a password's, say) is readable by every user.
  execFileSync('xdotool', ['type', '--delay', '20', '--file', '-'],
    { env: { ...env, DISPLAY: display }, input: value });
  await until(`the typed ${field}`, async () =>
    (await page.evaluate(`document.getElementById(${JSON.stringify(field)}).value`)) === value, 10);
}

async function signIn(page) {
  // The page has answered its first state when the caret stands in the e-mail field.
  await until('the sign-in form', () => page.evaluate(
    "document.activeElement !== null && document.activeElement.id === 'auth-email'"), 60);
  screenshot('signed-out', true);
  await type(page, 'auth-email', 'ana@example.com');
  await type(page, 'auth-password', 'senha-ana');
  await page.evaluate("document.getElementById('auth-remember').click()");
  expect(await page.evaluate("document.getElementById('auth-remember').checked"), '"Manter-me conectado" is not ticked');
  await page.press('#auth', 'Entrar');
  await page.waitFor('the signed-in state', (e) => e.type === 'state' && e.state.authenticated, 60);
  await sleep(1000);
  screenshot('signed-in');
}

// --- the journey -----------------------------------------------------------------------------

const buttons = (primary, primaryDisabled, backupDisabled) =>
  [{ label: primary, disabled: primaryDisabled }, { label: 'Instalar do Backup', disabled: backupDisabled }];

// Waits for the job's end and closes the dialog that says it went well.
async function finished(page, what, id, title) {
  const done = await page.waitFor(what, (e) => e.type === 'done' && e.id === id, 300);
  await page.answer(title, 'Fechar');
  return done;
}

async function journey() {
  let page = await startApp();
  await signIn(page);
  await page.expectCard(name, text.ready, buttons('Instalar', false, false));

  // Install into a picked folder: the dock follows the job, the dialog says it is done.
  await page.press(`card:${name}`, 'Instalar');
  await pickFolder(destination, text.whereToInstall(name));
  await page.waitFor('the first progress', (e) => e.type === 'progress' && e.id === 1, 120);
  await page.expectDock(new RegExp(`^${name} · `));
  await finished(page, 'the installation', 1, text.installDone);
  expect(await page.ui('dock') === null, 'the dock stays after the dialog closed');
  screenshot('installed');
  checkLibrary('install');
  // The release published with the installation's completion is offered at once.
  await page.expectCard(name, '✓ Biblioteca instalada', buttons('Atualizar', false, true));

  page = await restart(page, 'update-available');
  await page.expectCard(name, text.updateAvailable, buttons('Atualizar', false, true));

  await page.press(`card:${name}`, 'Atualizar');
  const updated = await finished(page, 'the update', 1, text.updateDone);
  expect(updated.updated === true, 'update: the done event does not say updated');
  expect(fs.readFileSync(`${installed}/${name}.nicnt`, 'latin1').includes('<ContentVersion>1.2.0</ContentVersion>'),
    'update: the NICNT is not the new release\'s');
  screenshot('updated');
  checkLibrary('update');
  await page.expectCard(name, '✓ Biblioteca atualizada', buttons('Atualizar samples', false, true));

  const sample = `${installed}/Samples/Violinos 1.ncw`;
  const old = fs.readFileSync(sample);
  await page.press(`card:${name}`, 'Atualizar samples');
  const samples = await finished(page, 'the samples update', 1, text.updateDone);
  expect(samples.updated === true, 'updateSamples: the done event does not say updated');
  expect(!fs.readFileSync(sample).equals(old), 'updateSamples: the revised sample was not replaced');
  screenshot('samples-updated');
  checkLibrary('updateSamples');
  await page.expectCard(name, '✓ Biblioteca atualizada', buttons('Instalada', true, true));

  // Repair from the product's details.
  await page.press(`card:${name}`, `Detalhes de ${name}`);
  expectEqual(await page.ui('text', '#details-status'), 'Instalada neste computador', 'the details\' status');
  await page.press('#product-details', 'Reparar ou reinstalar');
  const repaired = await finished(page, 'the repair', 1, text.repairDone);
  expect(repaired.repair === true, 'repair: the done event does not say repair');
  screenshot('repaired');
  checkLibrary('repair');

  // The second library's download breaks off halfway once; the dock says how to go on, and the
  // card's "Continuar instalação" finishes it.
  page.expectedErrors.push(text.interrupted);
  await page.press(`card:${second}`, 'Instalar');
  await pickFolder(secondDestination, text.whereToInstall(second));
  await page.waitFor('the interrupted download', (e) => e.type === 'error' && e.message === text.interrupted, 300);
  await sleep(1000);
  screenshot('interrupted');
  await page.expectDock('Instalação não concluída', text.interrupted, 'Use Continuar instalação para tentar novamente.');
  await page.expectCard(second, 'Instalação incompleta — continue de onde parou',
    buttons('Continuar instalação', false, true));
  await page.press(`card:${second}`, 'Continuar instalação');
  const continued = await finished(page, 'the continued installation', 2, text.installDone);
  screenshot('continued');
  expect(continued.destination === `${secondDestination}/${second}`, `configure: installed into ${continued.destination}`);
  const check = spawnSync(env.VT_LIBRARY_CHECK, [continued.destination]);
  expect(check.status === 0, `configure: the continued library has problems:\n${check.stdout}`);

  // After a restart both libraries are there, up to date.
  page = await restart(page, 'restarted');
  await page.expectCard(name, text.installedHere, buttons('Instalada', true, true));
  await page.expectCard(second, text.installedHere, buttons('Instalada', true, true));

  // Uninstall from the details, answering the page's question.
  await page.press(`card:${name}`, `Detalhes de ${name}`);
  await page.press('#product-details', 'Desinstalar');
  const question = await page.waitFor('the uninstall question', (e) => e.type === 'confirmUninstall', 60);
  expectEqual(await page.evaluate("document.getElementById('uninstall-move-folder').checked"), true,
    '"Mover pasta para a lixeira"');
  await page.answer(question.title, 'Desinstalar');
  await page.waitFor('the uninstallation', (e) => e.type === 'uninstalled' && e.id === 1, 300);
  await page.expectDock(`${name} · Biblioteca desinstalada com sucesso`);
  await sleep(1000);
  screenshot('uninstalled');
  checkRemoved();
  await page.expectCard(name, text.ready, buttons('Instalar', false, false));

  // A link inside an installed library (its samples moved to another drive, say): the repair's
  // "Atualizar arquivos diferentes" stops at it, and the dock names it in the user's language.
  const link = `${continued.destination}/Amostras`;
  fs.mkdirSync('/Users/Shared/Amostras', { recursive: true });
  fs.symlinkSync('/Users/Shared/Amostras', link);
  await repairStopsAtLink(page, second, link, `Link simbólico na pasta de instalação (${link})`);
  // The stopped repair leaves the installation to be finished, which it is once the link is gone.
  fs.unlinkSync(link);
  await page.expectCard(second, 'Instalação incompleta — continue de onde parou',
    buttons('Continuar instalação', false, true));
  await page.press(`card:${second}`, 'Continuar instalação');
  await finished(page, 'the installation finished without the link', 2, text.installDone);
  fs.symlinkSync('/Users/Shared/Amostras', link);
  language = 'en';
  page = await restart(page, 'in-english');
  await repairStopsAtLink(page, second, link, `Symlink in installation directory (${link})`);
}

// Repairs `product` from its details, updating the different files, and expects the failure that
// the link inside the library gives, as the dock shows it.
async function repairStopsAtLink(page, product, link, shown) {
  page.expectedErrors.push(`Symlink in installation directory (${link})`);
  page.choices['Esta biblioteca já existe no destino'] = 'Atualizar arquivos diferentes';
  await page.press(`card:${product}`, `${said('Detalhes de ')}${product}`);
  await page.press('#product-details', said('Reparar ou reinstalar'));
  // Any other failure ends the journey where it comes (Page.poll).
  await page.waitFor('the refused repair', (e) => e.type === 'error', 300);
  await sleep(1000);
  screenshot(`repair-refused-${language}`);
  await page.expectDock(said('Instalação não concluída'), shown);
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
}
process.exit(status);
