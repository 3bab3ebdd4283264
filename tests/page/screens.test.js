// Screenshots for a person to look at: each main screen at the window's first and smallest size,
// in the three languages. They are written to VT_PAGE_ARTIFACTS (build output) or to
// tests/page/artifacts/, never committed. Layout faults that can be measured are checked here.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness');

const LONG_ERROR = 'Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em contato com o suporte. Código: VT-201-4417.';
const SIZES = [{ width: 1320, height: 900 }, { width: 1000, height: 586 }];
const RELEASES = { instruments: 'i1', samples: 's1' };
const CATALOG = [
  { id: 1, name: 'Aurora Strings', version: '1.2.0' },
  { id: 2, name: 'Cordel Guitars', version: '1.0.3' },
  { id: 3, name: 'Maré Pianos', version: '2.1.0', releases: { instruments: 'i2', samples: 's1' } },
  { id: 4, name: 'Sertão Percussion', version: '1.4.2' },
  { id: 5, name: 'Nébula Pads', version: '1.0.0' },
  { id: 6, name: 'Brasa Brass', version: '1.1.0' },
  { id: 7, name: 'Vento Woodwinds', version: '1.0.1' },
  { id: 8, name: 'Ferro Drums', version: '3.0.0' },
  { id: 9, name: 'Luar Choir', version: '1.0.0' }
];
const STATE = {
  catalog: CATALOG,
  owned: [1, 3, 4, 9],
  installed: [3, 4],
  missing: [1],
  installationPaths: { 1: '/Volumes/Som/Aurora Strings', 3: '/Users/Shared/Maré Pianos', 4: '/Users/Shared/Sertão Percussion' },
  installedReleases: { 3: RELEASES, 4: RELEASES }
};

// Nothing of the window may stick out of it sideways, and the catalogue must not hide under the dock.
async function checkLayout(page, where) {
  const layout = await page.evaluate(() => {
    const workspace = document.querySelector('.workspace').getBoundingClientRect();
    const dock = document.getElementById('transfer-panel');
    return {
      overflow: document.documentElement.scrollWidth - window.innerWidth,
      workspaceBottom: workspace.bottom,
      dockTop: dock.hidden ? null : dock.getBoundingClientRect().top
    };
  });
  assert.ok(layout.overflow <= 0, where + ': the page is wider than the window');
  if (layout.dockTop !== null) assert.ok(layout.workspaceBottom <= layout.dockTop + 1, where + ': the dock covers the catalogue');
}

describe('screenshots', { skip: h.skipReason }, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser.close();
  });

  for (const language of ['pt', 'en', 'es']) {
    test('screens in ' + language, async () => {
      for (const viewport of SIZES) {
        const size = viewport.width + 'x' + viewport.height;
        const name = (screen) => [screen, language, size].join('-');
        const page = await h.open(browser, { language: language, viewport: viewport, realImages: true });
        await h.screenshot(page, name('sign-in'));
        await h.signIn(page, STATE);
        await checkLayout(page, name('catalogue'));
        // The backup button keeps its label on one line.
        const wrapped = await page.$$eval('#grid .card-actions button.secondary', (buttons) => buttons
          .filter((b) => {
            const range = document.createRange();
            range.selectNodeContents(b);
            return b.getClientRects().length && range.getClientRects().length > 1;
          })
          .map((b) => b.textContent));
        assert.deepStrictEqual(wrapped, [], name('card buttons'));
        await h.screenshot(page, name('catalogue'));

        await h.receive(page, { type: 'progress', id: 9, percent: 42.5, phase: 'download', message: 'Baixando arquivos',
          file: 'Luar Choir/Samples/Luar Choir Voices.nkx', bytes: 44564480, total: 104857600, speed: 3145728, eta: 200 });
        await h.receive(page, { type: 'paused', paused: true });
        await page.waitForFunction(() => document.body.style.getPropertyValue('--transfer-height') !== '');
        await checkLayout(page, name('transfer'));
        await h.screenshot(page, name('transfer'));
        await h.receive(page, { type: 'cancelled' });

        await page.getByRole('button', { name: /Aurora Strings$/ }).click();
        await h.screenshot(page, name('details-missing'));
        await page.keyboard.press('Escape');

        await h.receive(page, { type: 'confirmChoice', token: 'x', title: 'Esta biblioteca já existe no destino',
          description: 'Atualizar copia apenas arquivos diferentes ou ausentes. Instalação limpa move a pasta atual inteira para a Lixeira.',
          buttons: [{ id: 'updateFiles', label: 'Atualizar arquivos diferentes' }, { id: 'cleanInstall', label: 'Instalação limpa' },
            { id: 'cancel', label: 'Cancelar' }] });
        await h.screenshot(page, name('question'));
        await page.keyboard.press('Escape');

        // A failed installation: the whole message wraps in the dock, which can be dismissed.
        await h.receive(page, { type: 'progress', id: 9, percent: 57, phase: 'download', message: 'Baixando arquivos',
          file: 'Luar Choir/Samples/Luar Choir Voices.nkx', bytes: 59768832, total: 104857600, speed: 45298483, eta: 61 });
        await h.receive(page, { type: 'error', step: 'error', operation: 'install', message: LONG_ERROR });
        await page.waitForFunction(() => document.body.style.getPropertyValue('--transfer-height') ===
          document.getElementById('transfer-panel').offsetHeight + 'px');
        await checkLayout(page, name('failure'));
        await h.screenshot(page, name('failure'));
        await page.click('#dismiss-transfer-notice');

        // The search box with the keyboard focus; the cancel dialog holding the focus on its buttons.
        await page.focus('#search');
        await h.screenshot(page, name('search-focus'));
        await page.locator('.card', { hasText: 'Luar Choir' }).locator('.primary').first().click();
        await h.receive(page, { type: 'paused', paused: false });
        await h.receive(page, { type: 'progress', id: 9, percent: 10, phase: 'download', message: 'Baixando arquivos' });
        await page.click('#cancel-transfer');
        await page.keyboard.press('Tab');
        await h.screenshot(page, name('cancel-dialog-focus'));
        await page.keyboard.press('Escape');
        await h.receive(page, { type: 'cancelled' });

        await page.click('#edit-account');
        await h.receive(page, { type: 'accountResult', step: 'profileLoaded',
          profile: { name: 'Ana Souza', cpf: '12345678901', birth_date: '1990-07-04', revision: 1 } });
        await h.screenshot(page, name('account'));
        await page.click('#account-profile-form .primary');
        await h.receive(page, { type: 'accountResult', step: 'error', operation: 'accountProfileSave',
          message: 'Outra operação está em andamento. Aguarde e tente novamente.' });
        await h.screenshot(page, name('account-refused'));
        assert.deepStrictEqual(page.problems, []);
        await page.close();
      }
    });
  }
});
