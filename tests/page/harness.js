// Drives the web interface in Debian's headless Chromium. The page is served from ui/ under its
// accepted address through request routing; window.ipc is a stand-in that records every posted
// command, and events reach the page through window.receive as the native side delivers them.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const CHROMIUM = '/usr/bin/chromium';
const ORIGIN = 'http://vt.localhost';
const PAGE = ORIGIN + '/index.html';
const UI = path.join(__dirname, '..', '..', 'ui');
// A page clock is paused this long after the time given to open(), so that loading fits before.
const CLOCK_START = 60000;
const ARTIFACTS = process.env.VT_PAGE_ARTIFACTS || path.join(__dirname, 'artifacts');

// Why the browser tests cannot run here, or null when they can.
const skipReason = fs.existsSync(CHROMIUM) ? false : 'chromium is not installed (' + CHROMIUM + '); page tests skipped';
if (skipReason) console.log('# ' + skipReason);

const CONTENT_TYPES = [
  ['.html', 'text/html; charset=utf-8'],
  ['.css', 'text/css'],
  ['.js', 'text/javascript'],
  ['.png', 'image/png']
];

function contentType(file) {
  for (const [suffix, type] of CONTENT_TYPES) if (file.endsWith(suffix)) return type;
  return 'application/octet-stream';
}

// A small PNG with the aspect of the product pictures, standing in for pictures not drawn yet.
const standIn = (function () {
  const width = 146;
  const height = 100;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      raw[row + 1 + x * 3] = 60 + x;
      raw[row + 2 + x * 3] = 50 + y;
      raw[row + 3 + x * 3] = 140;
    }
  }
  function chunk(type, data) {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(body) : crc32(body));
    return Buffer.concat([length, body, crc]);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0))
  ]);
})();

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// Answers one request from ui/. The pictures (megabytes each) are replaced by the small stand-in
// unless the test looks at them: every routed body crosses the browser's debugging channel.
function server(realImages) {
  return async function serve(route) {
    const url = new URL(route.request().url());
    const file = url.pathname.replace(/^\/+/, '');
    const full = path.join(UI, file);
    const picture = file.startsWith('assets/') && file.endsWith('.png');
    if (picture && !realImages) {
      await route.fulfill({ status: 200, headers: { 'Content-Type': 'image/png' }, body: standIn });
    } else if (file !== '' && full.startsWith(UI + path.sep) && fs.existsSync(full) && fs.statSync(full).isFile()) {
      await route.fulfill({ status: 200, headers: { 'Content-Type': contentType(file) }, body: fs.readFileSync(full) });
    } else if (picture) {
      await route.fulfill({ status: 200, headers: { 'Content-Type': 'image/png' }, body: standIn });
    } else {
      await route.fulfill({ status: 404, body: 'Not found' });
    }
  };
}

// The browser's settings, crash reports, caches and dconf files go into XDG folders of its own,
// never into the HOME of whoever runs the tests: below VT_PAGE_XDG where CTest names one (kept in
// the build tree), else inside the browser's temporary profile, removed with it (`npm test`).
function browserEnvironment(userDataDir) {
  const base = process.env.VT_PAGE_XDG || path.join(userDataDir, 'xdg');
  const folders = { XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache', XDG_DATA_HOME: 'data', XDG_STATE_HOME: 'state' };
  const environment = Object.assign({}, process.env);
  for (const [name, folder] of Object.entries(folders)) environment[name] = path.join(base, folder);
  return environment;
}

async function launch() {
  const { chromium } = require('playwright-core');
  const userDataDir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'vt-page-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    env: browserEnvironment(userDataDir),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    viewport: { width: 1320, height: 900 }
  });
  context.setDefaultTimeout(15000);
  return {
    context: context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    }
  };
}

// Opens the page in a fresh tab with the language the native side would hand over.
async function open(browser, options) {
  const settings = Object.assign({ language: 'pt', viewport: { width: 1320, height: 900 }, clock: false, realImages: false, init: null }, options);
  const page = await browser.context.newPage();
  await page.setViewportSize(settings.viewport);
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  await page.route(ORIGIN + '/**', server(settings.realImages));
  await page.addInitScript((language) => {
    window.VT_SYSTEM_LANGUAGE = language;
    window.__posted = [];
    window.ipc = { postMessage: (text) => window.__posted.push(text) };
  }, settings.language);
  if (settings.init) await page.addInitScript(settings.init);
  if (settings.clock) await page.clock.install({ time: settings.clock });
  await page.goto(PAGE);
  page.problems = problems;
  page.startCommands = await posted(page);
  // With a page clock, time moves only when the test moves it.
  if (settings.clock) await page.clock.pauseAt(new Date(settings.clock).getTime() + CLOCK_START);
  return page;
}

// The commands posted since the last call, as their JSON texts.
async function posted(page) {
  return page.evaluate(() => window.__posted.splice(0));
}

async function receive(page, event) {
  await page.evaluate((e) => window.receive(e), event);
}

function stateDoc(fields) {
  return Object.assign({
    accountID: 'a3c1e0de-5f59-4b9e-9d43-3e4f1b2a7c10',
    activationPending: [],
    authenticated: true,
    catalog: null,
    demo: false,
    email: 'ana@example.com',
    installationPaths: {},
    installed: [],
    installedReleases: {},
    missing: [],
    owned: []
  }, fields);
}

async function signIn(page, fields) {
  await receive(page, { type: 'state', state: stateDoc(fields) });
}

async function text(page, selector) {
  return page.$eval(selector, (node) => node.textContent);
}

async function visible(page, selector) {
  return page.$eval(selector, (node) => !node.hidden && node.getClientRects().length > 0);
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

module.exports = { CLOCK_START, skipReason, launch, open, posted, receive, stateDoc, signIn, text, visible, screenshot, UI, PAGE };
