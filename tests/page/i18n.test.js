// The page's language, its translation of native texts and of the document, also of text written
// after the start.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness');

const UNINSTALL = 'Deseja desinstalar Luar Choir? Sua compra continuará na conta.';
const TRASH = 'Deseja desinstalar Luar Choir? A pasta será enviada à Lixeira. Se não houver capacidade, o sistema pedirá ' +
  'confirmação para excluí-la permanentemente. Sua compra continuará na conta.';
const FAILED = 'Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em contato com o suporte. Código: VT-201-105.';
const MARK = 'Marque a opção abaixo para enviar a pasta à Lixeira. Desmarcada, a pasta será mantida no disco. Se a Lixeira não ' +
  'comportar a pasta, o sistema pedirá confirmação antes de excluir permanentemente.';

// [text, error, English, Spanish]
const DYNAMIC = [
  ['Loja', false, 'Store', 'Tienda'],
  [UNINSTALL, false, 'Uninstall Luar Choir? Your purchase stays in your account.', '¿Desinstalar Luar Choir? Tu compra seguirá en tu cuenta.'],
  ['Onde deseja instalar a Luar Choir?', false, 'Where would you like to install Luar Choir?', '¿Dónde deseas instalar Luar Choir?'],
  [TRASH + '\n\nDetalhe', false,
    'Uninstall Luar Choir? The folder will be moved to Trash. If there is not enough capacity, the system will ask before permanently deleting it. Your purchase stays in your account.\n\nDetalhe',
    '¿Desinstalar Luar Choir? La carpeta se moverá a la papelera. Si no hay capacidad suficiente, el sistema pedirá confirmación antes de eliminarla permanentemente. Tu compra seguirá en tu cuenta.\n\nDetalhe'],
  [FAILED, true, 'Unable to complete the installation. Try again or contact support. Code: VT-201-105.',
    'No se pudo completar la instalación. Inténtalo de nuevo o contacta con soporte. Código: VT-201-105.'],
  // A privileged step's failure keeps the writer's support code and the record it concerns.
  [FAILED + ' VT-D1-104-001-002 (/Library/Preferences/com.native-instruments.Luar Choir.plist)', true,
    'Unable to complete the installation. Try again or contact support. Code: VT-201-105. VT-D1-104-001-002 (/Library/Preferences/com.native-instruments.Luar Choir.plist)',
    'No se pudo completar la instalación. Inténtalo de nuevo o contacta con soporte. Código: VT-201-105. VT-D1-104-001-002 (/Library/Preferences/com.native-instruments.Luar Choir.plist)'],
  [UNINSTALL + '\n\n' + MARK, false,
    'Uninstall Luar Choir? Your purchase stays in your account.\n\nTick the option below to send the folder to the Trash. Unticked, the folder stays on disk. If the Trash cannot hold the folder, the system will ask for confirmation before deleting it permanently.',
    '¿Desinstalar Luar Choir? Tu compra seguirá en tu cuenta.\n\nMarca la opción de abajo para enviar la carpeta a la papelera. Si no está marcada, la carpeta se conservará en el disco. Si la papelera no admite la carpeta, el sistema pedirá confirmación antes de eliminarla permanentemente.'],
  ['Falha desconhecida do leitor', true, 'Unable to complete the operation. Try again or contact support.',
    'No se pudo completar la operación. Inténtalo de nuevo o contacta con soporte.'],
  ['Falha desconhecida do leitor', false, 'Falha desconhecida do leitor', 'Falha desconhecida do leitor'],
  ['Operação cancelada. (/Users/ana/Library/Preferences/com.native-instruments.Luar Choir.plist)', false,
    'Operation cancelled. (/Users/ana/Library/Preferences/com.native-instruments.Luar Choir.plist)',
    'Operación cancelada. (/Users/ana/Library/Preferences/com.native-instruments.Luar Choir.plist)'],
  ['Cadastro inválido (/Users/Shared/Native Instruments/installed_products/Luar Choir.json)', true,
    'Invalid registration (/Users/Shared/Native Instruments/installed_products/Luar Choir.json)',
    'Registro no válido (/Users/Shared/Native Instruments/installed_products/Luar Choir.json)'],
  // A text that the native side completes keeps what it was completed with.
  ['Feche os aplicativos antes de continuar: ableton live, logic pro', true, 'Close these applications before continuing: ableton live, logic pro',
    'Cierra estas aplicaciones antes de continuar: ableton live, logic pro'],
  ['Não foi possível concluir a operação (defaults)', true, 'Unable to complete the operation (defaults)', 'No se pudo completar la operación (defaults)'],
  ['Deseja desinstalar esta biblioteca? Sua compra continuará na conta.', false, 'Uninstall this library? Your purchase stays in your account.',
    '¿Desinstalar esta biblioteca? Tu compra seguirá en tu cuenta.'],
  ['Deseja desinstalar Luar $1 Choir? Sua compra continuará na conta.', false, 'Uninstall Luar $1 Choir? Your purchase stays in your account.',
    '¿Desinstalar Luar $1 Choir? Tu compra seguirá en tu cuenta.'],
  // Without the controller's word that it is an operating-system error or a support code, a text
  // that looks like one is a message like any other.
  ['Permissão negada (os error 13)', true, 'Unable to complete the operation. Try again or contact support.',
    'No se pudo completar la operación. Inténtalo de nuevo o contacta con soporte.'],
  ['VT-D1-113-001-002', true, 'Unable to complete the operation. Try again or contact support.',
    'No se pudo completar la operación. Inténtalo de nuevo o contacta con soporte.']
];

// Every kind of failure as the controller reports it (the table its own test checks), and the
// text the page shows for it in each language.
const FAILURES = require('./failures.json');

describe('interface language', { skip: h.skipReason }, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser.close();
  });

  test('the language comes from the native side, else from the browser', async () => {
    const cases = [['pt-BR', 'pt', 'pt-BR'], ['PT_br', 'pt', 'pt-BR'], ['es-419', 'es', 'es'], ['ES', 'es', 'es'],
      ['en-GB', 'en', 'en'], ['por', 'en', 'en'], ['esp', 'en', 'en'], ['-pt', 'en', 'en'], ['', 'en', 'en']];
    const page = await h.open(browser);
    for (const [raw, language, lang] of cases) {
      await page.evaluate((value) => {
        window.VT_SYSTEM_LANGUAGE = value;
      }, raw);
      await page.addScriptTag({ url: 'i18n.js' });
      // An empty native value falls back to the browser's language (en-US in this browser).
      assert.deepStrictEqual(await page.evaluate(() => [window.VTI18n.language, document.documentElement.lang]), [language, lang], raw);
    }
    await page.close();
  });

  test('native texts are translated by table, by pattern and paragraph by paragraph', async () => {
    for (const [language, column] of [['en', 2], ['es', 3], ['pt', null]]) {
      const page = await h.open(browser, { language: language });
      for (const row of DYNAMIC) {
        const got = await page.evaluate(([text, error]) => window.VTI18n.dynamic(text, error), row);
        const portuguese = row.length > 4 ? row[4] : row[0];
        assert.strictEqual(got, column === null ? portuguese : row[column], language + ': ' + row[0]);
      }
      assert.strictEqual(await page.evaluate(() => window.VTI18n.t(5)), 5);
      assert.strictEqual(await page.evaluate(() => window.VTI18n.dynamic(null, true)), null);
      // An error event and a question carry translated fields; the reply keeps the Portuguese word.
      await h.signIn(page, {});
      await h.receive(page, { type: 'error', message: 'Falha desconhecida do leitor' });
      await h.receive(page, { type: 'confirmChoice', token: 'k', title: 'Fechar Kontakt?', description: UNINSTALL, buttons: [{ id: 'closeAndContinue', label: 'Fechar e continuar' }, { id: 'cancel', label: 'Cancelar' }] });
      const shown = await page.evaluate(() => [document.getElementById('notice').textContent,
        document.getElementById('dialog-title').textContent, document.getElementById('dialog-copy').textContent,
        document.getElementById('confirm').textContent]);
      const expected = {
        en: ['Unable to complete the operation. Try again or contact support.', 'Close Kontakt?', DYNAMIC[1][2], 'Close and continue'],
        es: ['No se pudo completar la operación. Inténtalo de nuevo o contacta con soporte.', '¿Cerrar Kontakt?', DYNAMIC[1][3], 'Cerrar y continuar'],
        pt: ['Falha desconhecida do leitor', 'Fechar Kontakt?', UNINSTALL, 'Fechar e continuar']
      };
      assert.deepStrictEqual(shown, expected[language]);
      await page.click('#confirm');
      assert.deepStrictEqual(await h.posted(page), ['{"action":"confirmationReply","id":0,"token":"k","choice":"closeAndContinue"}']);
      assert.deepStrictEqual(page.problems, []);
      await page.close();
    }
  });

  test('a failure of every kind reads in the page language as the controller reports it', async () => {
    for (const language of ['pt', 'en', 'es']) {
      const page = await h.open(browser, { language: language });
      await h.signIn(page, {});
      for (const row of FAILURES) {
        await h.receive(page, row.event);
        assert.strictEqual(await h.text(page, '#notice'), row[language], language + ': ' + row.case);
      }
      assert.deepStrictEqual(page.problems, []);
      await page.close();
    }
  });

  test('the document and text written later show translated', async () => {
    const page = await h.open(browser, { language: 'en' });
    const statics = await page.evaluate(() => [
      document.querySelector('.toolbar [data-filter="store"]').textContent,
      document.getElementById('search').getAttribute('placeholder'),
      document.getElementById('search').getAttribute('aria-label'),
      document.getElementById('auth-email').getAttribute('placeholder'),
      document.getElementById('details-close').getAttribute('aria-label'),
      document.querySelector('.sidebar').getAttribute('aria-label'),
      document.getElementById('auth-submit').textContent
    ]);
    assert.deepStrictEqual(statics, ['Store', 'Search Vantoria', 'Search instrument', 'you@example.com', 'Close details',
      'Main navigation', 'Sign in']);
    // Nodes added later, changed text and changed attributes; skipped elements stay as written.
    const later = await page.evaluate(async () => {
      const box = document.createElement('div');
      box.appendChild(document.createTextNode('  Loja  '));
      const code = document.createElement('code');
      code.textContent = 'Loja';
      box.appendChild(code);
      const kept = document.createElement('span');
      kept.setAttribute('data-no-translate', '');
      kept.textContent = 'Loja';
      box.appendChild(kept);
      const button = document.createElement('button');
      box.appendChild(button);
      document.body.appendChild(box);
      await Promise.resolve();
      button.textContent = 'Pausar';
      button.setAttribute('title', 'Fechar');
      code.textContent = 'Voltar';
      await new Promise((resolve) => setTimeout(resolve, 0));
      const result = [box.firstChild.nodeValue, code.textContent, kept.textContent, button.textContent, button.getAttribute('title')];
      box.remove();
      return result;
    });
    assert.deepStrictEqual(later, ['  Store  ', 'Voltar', 'Loja', 'Pause', 'Close']);

    // Texts the page writes itself: the dock in English.
    await h.signIn(page, { catalog: [{ id: 1, name: 'Aurora', version: '1' }], owned: [1] });
    await h.receive(page, { type: 'progress', id: 1, percent: 12.5, phase: 'download', message: 'Baixando arquivos',
      bytes: 5242880, total: 10485760, speed: 1048576, eta: 61 });
    assert.deepStrictEqual(await page.evaluate(() => [document.getElementById('transfer-title').textContent,
      document.getElementById('transfer-stats').textContent, document.querySelector('#grid .card-status').textContent]),
    ['Aurora · Downloading files', '12.5% · 5.0 MB / 10.0 MB · 1.0 MB/s · 2 min remaining', 'Downloading files']);
    await h.receive(page, { type: 'done', id: 1, destination: '/L', kontaktReindex: [7, 8] });
    assert.strictEqual(await h.text(page, '#dialog-copy'), 'Aurora\n\nInstallation location:\n/L\n\nWhen opening Kontakt 7 and 8, ' +
      'wait for the library list to update. It may take a few minutes.');
    assert.deepStrictEqual(page.problems, []);
    await page.close();
  });
});
