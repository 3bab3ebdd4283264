// The transfer dock, the one dialog of the page and the outcome events of library jobs.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness');

const CATALOG = [
  { id: 1, name: 'Aurora Strings', version: '1.0.0' },
  { id: 2, name: 'Ferro Drums', version: '1.0.0' },
  { id: 3, name: 'Luar Choir', version: '1.0.0' }
];

async function dock(page) {
  return page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    const panel = document.getElementById('transfer-panel');
    return {
      shown: !panel.hidden && document.body.classList.contains('has-transfer'),
      title: document.getElementById('transfer-title').textContent,
      file: document.getElementById('transfer-file').textContent,
      bar: document.getElementById('transfer-progress').value,
      stats: document.getElementById('transfer-stats').textContent,
      pause: shown('pause-transfer') ? document.getElementById('pause-transfer').textContent : null,
      cancel: shown('cancel-transfer'),
      paused: panel.classList.contains('paused'),
      notice: panel.classList.contains('notification'),
      dismiss: shown('dismiss-transfer-notice')
    };
  });
}

async function dialog(page) {
  return page.evaluate(() => {
    const modal = document.getElementById('modal');
    const buttons = Array.from(modal.querySelectorAll('.dialog-buttons button')).filter((b) => !b.hidden);
    return {
      open: !modal.hidden,
      title: document.getElementById('dialog-title').textContent,
      copy: document.getElementById('dialog-copy').textContent,
      error: document.getElementById('dialog-error').textContent,
      buttons: buttons.map((b) => b.id === 'confirm' ? '[' + b.textContent + ']' : b.textContent)
    };
  });
}

// Whether a job runs, as the cards show it: while one runs, the buttons that would start another
// (install, continue, buy) wait.
async function jobRunning(page) {
  const waiting = await page.$$eval('#grid .card button', (buttons) => buttons
    .filter((button) => !button.hidden && ['Instalar', 'Continuar instalação', 'Comprar'].indexOf(button.textContent) >= 0)
    .map((button) => button.disabled));
  assert.ok(waiting.length > 0 && waiting.every((disabled) => disabled === waiting[0]), 'the cards disagree: ' + waiting);
  return waiting[0];
}

async function signedIn(browser, options) {
  const page = await h.open(browser, options);
  await h.signIn(page, { catalog: CATALOG, owned: [1, 2, 3], installed: [3], activationPending: [2] });
  return page;
}

// The recording of page.download_events, which ctest runs first; a run of this file alone skips
// the test that plays it.
const downloadEvents = (function () {
  const file = process.env.VT_DOWNLOAD_EVENTS;
  const present = file && require('fs').existsSync(file);
  return {
    skip: present ? false : 'no recorded download (VT_DOWNLOAD_EVENTS; ctest runs page.download_events first)',
    read: () => JSON.parse(require('fs').readFileSync(file, 'utf8'))
  };
})();

function progress(fields) {
  return Object.assign({ type: 'progress', id: 1, percent: 0, phase: 'scan', message: 'Preparando operação' }, fields);
}

describe('transfer dock and dialogs', { skip: h.skipReason }, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser.close();
  });

  test('the dock reports each phase and hides its controls when the job cannot be stopped', async () => {
    const page = await signedIn(browser);
    await page.click('#grid .card:nth-child(3) .primary');
    await h.receive(page, progress({}));
    let view = await dock(page);
    assert.deepStrictEqual([view.shown, view.title, view.pause, view.cancel], [true, 'Aurora Strings · Preparando operação', 'Pausar', true]);
    assert.strictEqual(await jobRunning(page), true);

    const cases = [
      [{ phase: 'registration', percent: 98 }, 'Concluindo a instalação…', true],
      [{ phase: 'resave', percent: 92.25 }, 'Indexando · 92.25%', true],
      [{ phase: 'resave', percent: 100 }, 'Indexando · 100%', true],
      // A step that moves no bytes shows no transfer figures.
      [{ phase: 'scan', percent: 100 }, '100%', true],
      [{ phase: 'index', percent: 100 }, '100%', false],
      [{ phase: 'prepare', percent: 0 }, 'Solicitando a lista de arquivos ao servidor…', true],
      [{ phase: 'verify-cache', percent: 3, bytes: 1572864, total: 10485760 }, 'Verificando downloads · 1.5 MB / 10.0 MB', true],
      [{ phase: 'download', percent: 33.333333333333336, bytes: 5242880, total: 10485760, speed: 1048576, eta: 61 },
        '33.333333333333336% · 5.0 MB / 10.0 MB · 1.0 MB/s · 2 min restantes', true],
      [{ phase: 'download', percent: 50, bytes: 5242880, total: 10485760, speed: 1048576, eta: null },
        '50% · 5.0 MB / 10.0 MB · 1.0 MB/s · Calculando tempo…', true],
      // Before the first block there is no speed to show; under a minute is under a minute,
      // also at the end; a small file counts in kilobytes.
      [{ phase: 'download', percent: 60, bytes: 0, total: 10485760, eta: 120 }, '60% · 0 KB / 10.0 MB · Calculando tempo…', true],
      [{ phase: 'download', percent: 61, bytes: 5242880, total: 10485760, speed: 1048576, eta: 17 },
        '61% · 5.0 MB / 10.0 MB · 1.0 MB/s · menos de 1 min restante', true],
      [{ phase: 'download', percent: 62, bytes: 10485760, total: 10485760, speed: 1048576, eta: 0 },
        '62% · 10.0 MB / 10.0 MB · 1.0 MB/s · menos de 1 min restante', true],
      [{ phase: 'download', percent: 63, bytes: 20480, total: 40960, speed: 10240, eta: 2 },
        '63% · 20 KB / 40 KB · 10 KB/s · menos de 1 min restante', true],
      [{ phase: 'cleanup', percent: 0, message: 'Excluindo downloads' }, '', false]
    ];
    for (const [fields, stats, controls] of cases) {
      await h.receive(page, progress(Object.assign({ message: 'Baixando arquivos', file: 'Samples/a.nkx' }, fields)));
      view = await dock(page);
      assert.strictEqual(view.stats, stats, JSON.stringify(fields));
      assert.strictEqual(view.cancel, controls, 'cancel ' + JSON.stringify(fields));
      assert.strictEqual(view.pause !== null, controls, 'pause ' + JSON.stringify(fields));
      assert.strictEqual(view.bar, fields.percent);
    }
    // The last step of each kind of installation says which it finishes.
    for (const [action, stats] of [['update', 'Concluindo a atualização…'], ['updateSamples', 'Concluindo a atualização…'],
      ['repair', 'Concluindo o reparo…'], ['backup', 'Concluindo a instalação do backup…'], ['reinstall', 'Concluindo a instalação…'],
      ['relocate', '']]) {
      await h.receive(page, progress({ phase: 'registration', percent: 98, message: 'Concluindo instalação', operation: action }));
      assert.strictEqual((await dock(page)).stats, stats, action);
    }
    // The file line falls back to the destination, then to nothing; an unknown id is "Biblioteca".
    await h.receive(page, progress({ id: 77, percent: 5, phase: 'copy', message: 'Copiando arquivos', destination: '/Users/Shared/Lib',
      operation: 'install' }));
    view = await dock(page);
    assert.deepStrictEqual([view.title, view.file], ['Biblioteca · Copiando arquivos', '/Users/Shared/Lib']);
    await h.receive(page, progress({ percent: 6, phase: 'copy', message: 'Copiando arquivos' }));
    assert.strictEqual((await dock(page)).file, '');
    // The workspace keeps clear of the dock.
    const height = await page.evaluate(() => document.getElementById('transfer-panel').offsetHeight);
    await page.waitForFunction((px) => document.body.style.getPropertyValue('--transfer-height') === px + 'px', height);
    assert.deepStrictEqual(page.problems, []);
    await page.close();
  });

  test('without a resize observer the dock height is written on every update', async () => {
    const page = await signedIn(browser, { init: () => {
      delete window.ResizeObserver;
    } });
    await h.receive(page, progress({ percent: 10, phase: 'download', message: 'Baixando arquivos', file: 'a' }));
    const measured = await page.evaluate(() => [document.getElementById('transfer-panel').offsetHeight,
      document.body.style.getPropertyValue('--transfer-height')]);
    assert.strictEqual(measured[1], measured[0] + 'px');
    await page.setViewportSize({ width: 1000, height: 586 });
    await page.waitForFunction(() => document.body.style.getPropertyValue('--transfer-height') ===
      document.getElementById('transfer-panel').offsetHeight + 'px');
    await page.close();
  });

  test('pause and resume follow the paused events', async () => {
    const page = await signedIn(browser);
    await h.receive(page, progress({ percent: 10, phase: 'download', message: 'Baixando arquivos' }));
    await page.click('#pause-transfer');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"pauseTransfer","id":0}']);
    assert.strictEqual((await dock(page)).pause, 'Pausar', 'the label waits for the event');
    await h.receive(page, { type: 'paused', paused: true });
    let view = await dock(page);
    assert.deepStrictEqual([view.pause, view.paused], ['Continuar', true]);
    const prefix = await page.$eval('#transfer-stats', (node) => getComputedStyle(node, '::before').content);
    assert.strictEqual(prefix, '"PAUSADO · "');
    await page.click('#pause-transfer');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"resumeTransfer","id":0}']);
    await h.receive(page, { type: 'paused', paused: false });
    view = await dock(page);
    assert.deepStrictEqual([view.pause, view.paused], ['Pausar', false]);
    // A new job starting at 0 % drops the paused look.
    await h.receive(page, { type: 'paused', paused: true });
    await h.receive(page, progress({ percent: 0 }));
    view = await dock(page);
    assert.deepStrictEqual([view.pause, view.paused], ['Pausar', false]);
    await page.close();
  });

  test('cancelling offers the discard choices only for installation jobs', async () => {
    const page = await signedIn(browser);
    await page.$eval('#cancel-transfer', (button) => button.click());
    assert.deepStrictEqual(await h.posted(page), [], 'nothing while no job is busy');

    await page.click('#grid .card:nth-child(3) .primary');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"install","id":1}']);
    await h.receive(page, progress({ percent: 10, phase: 'download', message: 'Baixando arquivos' }));
    await page.click('#cancel-transfer');
    assert.deepStrictEqual(await dialog(page), { open: true, title: 'Cancelar instalação?',
      copy: 'Escolha se deseja excluir os downloads para liberar espaço ou mantê-los para retomar depois. Arquivos anteriores à instalação e arquivos modificados serão preservados. Sua compra continuará na conta.',
      error: '', buttons: ['Cancelar e manter downloads', '[Cancelar e excluir downloads]'] });
    await page.click('#confirm');
    assert.ok(!(await dialog(page)).open);
    await page.click('#cancel-transfer');
    await page.click('#dialog-cancel');
    await page.click('#cancel-transfer');
    await page.keyboard.press('Escape');
    await page.click('#cancel-transfer');
    await page.click('#close');
    assert.deepStrictEqual(await h.posted(page), [
      '{"action":"cancelTransfer","id":1,"discard":true,"deleteDownloads":true}',
      '{"action":"cancelTransfer","id":1,"discard":true,"deleteDownloads":false}'
    ]);

    // An uninstallation is cancelled plainly.
    await h.receive(page, { type: 'cancelled' });
    assert.ok(!(await dock(page)).shown);
    await page.click('#grid .card:nth-child(1) [role="button"]');
    await page.click('#details-uninstall');
    await h.receive(page, progress({ id: 3, percent: 0, phase: 'scan' }));
    await page.click('#cancel-transfer');
    assert.ok(!(await dialog(page)).open);
    assert.deepStrictEqual(await h.posted(page), ['{"action":"uninstall","id":3}', '{"action":"cancelTransfer","id":3}']);
    await h.receive(page, { type: 'cancelled' });

    // A pending installation is discarded from the drawer.
    await page.click('#grid .card:nth-child(2) [role="button"]');
    await page.click('#details-cancel-install');
    assert.ok(!(await h.visible(page, '#product-details')), 'the drawer closes');
    assert.strictEqual((await dialog(page)).title, 'Cancelar instalação?');
    await page.click('#dialog-cancel');
    // Escape gives the focus back to the product's card, also where the click left it nowhere
    // (as a click on a button does in WebKit).
    await page.evaluate(() => {
      document.activeElement.blur();
      document.querySelector('#grid .card:nth-child(2) [role="button"]').click();
      document.activeElement.blur();
      document.getElementById('details-cancel-install').click();
    });
    await page.keyboard.press('Escape');
    assert.ok(!(await dialog(page)).open);
    assert.strictEqual(await page.evaluate(() => document.activeElement === document.querySelector('#grid .card:nth-child(2) [role="button"]')), true);
    assert.deepStrictEqual(await h.posted(page), ['{"action":"discardInstallation","id":2,"deleteDownloads":false}']);
    await page.click('#grid .card:nth-child(2) [role="button"]');
    await page.click('#details-cancel-install');
    await page.click('#confirm');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"discardInstallation","id":2,"deleteDownloads":true}']);
    await h.receive(page, { type: 'installationDiscarded', id: 2, downloadsDeleted: true, freedBytes: 100 });
    assert.strictEqual(await h.text(page, '#notice'), 'Instalação cancelada. Downloads excluídos.');
    await h.receive(page, { type: 'installationDiscarded', id: 2, downloadsDeleted: false, freedBytes: 0 });
    assert.strictEqual(await h.text(page, '#notice'), 'Instalação cancelada. Downloads mantidos para retomar depois.');
    await page.close();
  });

  test('a question is answered exactly once, with the id of the button chosen', async () => {
    const page = await signedIn(browser, { language: 'en' });
    const ask = { type: 'confirmChoice', token: 't-1', title: 'Esta biblioteca já existe no destino',
      description: 'Atualizar copia apenas arquivos diferentes ou ausentes. Instalação limpa move a pasta atual inteira para a Lixeira.',
      buttons: [{ id: 'updateFiles', label: 'Atualizar arquivos diferentes' }, { id: 'cleanInstall', label: 'Instalação limpa' },
        { id: 'cancel', label: 'Cancelar' }] };
    await h.receive(page, ask);
    assert.deepStrictEqual(await dialog(page), { open: true, title: 'This library already exists at the destination',
      copy: 'Update copies only files that differ or are missing. Clean installation moves the whole current folder to the Trash.',
      error: '', buttons: ['[Update different files]', 'Clean installation', 'Cancel'] });
    await page.click('#choice-buttons button:first-child');
    await page.keyboard.press('Escape');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"confirmationReply","id":0,"token":"t-1","choice":"cleanInstall"}']);

    await h.receive(page, Object.assign({}, ask, { token: 't-2' }));
    await page.keyboard.press('Escape');
    await h.receive(page, Object.assign({}, ask, { token: 't-3' }));
    await page.click('#confirm');
    await h.receive(page, Object.assign({}, ask, { token: 't-4', buttons: [] }));
    assert.deepStrictEqual((await dialog(page)).buttons, ['[Continue]']);
    await page.click('#confirm');
    await h.receive(page, Object.assign({}, ask, { token: 't-5', buttons: [{ id: 'closeAndContinue', label: 'Fechar e continuar' },
      { id: 'cancel', label: 'Cancelar' }] }));
    await page.click('#close');
    // A state event answers a question still open.
    await h.receive(page, Object.assign({}, ask, { token: 't-6' }));
    await h.signIn(page, { catalog: CATALOG, owned: [1] });
    assert.ok(!(await dialog(page)).open);
    assert.deepStrictEqual(await h.posted(page), [
      '{"action":"confirmationReply","id":0,"token":"t-2"}',
      '{"action":"confirmationReply","id":0,"token":"t-3","choice":"updateFiles"}',
      '{"action":"confirmationReply","id":0,"token":"t-4"}',
      '{"action":"confirmationReply","id":0,"token":"t-5"}',
      '{"action":"confirmationReply","id":0,"token":"t-6"}'
    ]);
    await page.close();
  });

  test('the uninstall question replies with the folder choice', async () => {
    const page = await signedIn(browser);
    const ask = { type: 'confirmUninstall', token: 'u-1', title: 'Desinstalar biblioteca?',
      description: 'Deseja desinstalar Luar Choir? Sua compra continuará na conta.',
      buttons: [{ id: 'uninstall', label: 'Desinstalar' }, { id: 'cancel', label: 'Cancelar' }] };
    await h.receive(page, ask);
    let view = await dialog(page);
    assert.deepStrictEqual(view.buttons, ['Cancelar', '[Desinstalar]']);
    assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'dialog-cancel');
    assert.ok(await page.isChecked('#uninstall-move-folder'));
    assert.strictEqual(await h.text(page, '#uninstall-folder-option'), 'Mover pasta para a Lixeira');
    await page.click('#close');
    await h.receive(page, Object.assign({}, ask, { token: 'u-2' }));
    await page.uncheck('#uninstall-move-folder');
    await page.click('#confirm');
    await h.receive(page, Object.assign({}, ask, { token: 'u-3' }));
    await page.click('#dialog-cancel');
    // A later plain dialog drops the option row.
    await h.receive(page, { type: 'paths', id: 3, path: '/Users/Shared/Luar Choir' });
    view = await dialog(page);
    assert.deepStrictEqual([view.title, view.copy, view.buttons], ['Local da instalação', '/Users/Shared/Luar Choir', ['[Abrir pasta]']]);
    assert.strictEqual(await page.$('#uninstall-folder-option'), null);
    await page.click('#confirm');
    await page.click('#confirm');
    assert.ok((await dialog(page)).open, '"Abrir pasta" leaves the dialog open');
    assert.deepStrictEqual(await h.posted(page), [
      '{"action":"confirmationReply","id":0,"token":"u-1","confirmed":false,"moveToTrash":true}',
      '{"action":"confirmationReply","id":0,"token":"u-2","confirmed":true,"moveToTrash":false}',
      '{"action":"confirmationReply","id":0,"token":"u-3","confirmed":false,"moveToTrash":true}',
      '{"action":"openPath","id":3}',
      '{"action":"openPath","id":3}'
    ]);
    await page.close();
  });

  test('done shows the outcome and keeps the dock until the dialog closes', async () => {
    const page = await signedIn(browser);
    const cases = [
      [{ kontaktReindex: [7, 8], destination: '/Users/Shared/Aurora Strings' }, 'Instalação concluída com sucesso!', '✓ Biblioteca instalada',
        'Aurora Strings\n\nLocal da instalação:\n/Users/Shared/Aurora Strings\n\nAo abrir o Kontakt 7 e 8, aguarde a atualização da lista de bibliotecas. Ela pode levar alguns minutos.'],
      [{ repair: true, kontaktReindex: [], destination: '' }, 'Biblioteca verificada com sucesso!', '✓ Biblioteca verificada',
        'Aurora Strings\n\nLocal da instalação:\nLocal não informado.'],
      [{ updated: true, repair: true, id: 99, destination: '/x' }, 'Atualização concluída com sucesso!', '✓ Biblioteca atualizada',
        'Biblioteca\n\nLocal da instalação:\n/x']
    ];
    for (const [fields, title, status, copy] of cases) {
      await h.receive(page, progress({ id: fields.id || 1, percent: 97, phase: 'index', message: 'Indexando' }));
      const state = h.stateDoc({ catalog: CATALOG, owned: [1, 2, 3], installed: [1, 3] });
      await h.receive(page, Object.assign({ type: 'done', id: 1, state: state }, fields));
      const view = await dialog(page);
      assert.deepStrictEqual([view.title, view.copy, view.buttons], [title, copy, ['[Fechar]']]);
      assert.strictEqual(await jobRunning(page), false);
      const kept = await dock(page);
      assert.deepStrictEqual([kept.shown, kept.pause, kept.cancel], [true, null, false]);
      if (!fields.id) {
        assert.strictEqual(await page.$eval('#grid .card:nth-child(3) .card-status', (n) => n.textContent), status);
      }
      await page.click('#confirm');
      const closed = await dock(page);
      assert.deepStrictEqual([closed.shown, closed.file, closed.stats], [false, '', '']);
    }
    await page.close();
  });

  // The folder picker gives the focus back to the window while the installation runs, and the
  // refresh the page then asks for can reach the controller only after the job's end.
  test('a state that follows a finished job leaves its outcome on screen until it is closed or the account signs out', async () => {
    const page = await signedIn(browser);
    const after = h.stateDoc({ catalog: CATALOG, owned: [1, 2, 3], installed: [1, 3] });
    const outcomes = [
      [{ type: 'done', id: 1, destination: '/Users/Shared/Aurora Strings', state: after }, 'Instalação concluída com sucesso!'],
      [{ type: 'referenceUpdated', id: 1, state: after, message: 'Local da biblioteca atualizado.' }, 'Biblioteca atualizada']
    ];
    for (const [outcome, title] of outcomes) {
      await h.receive(page, progress({ percent: 98, phase: 'registration', message: 'Concluindo instalação' }));
      await h.receive(page, outcome);
      await h.receive(page, { type: 'state', state: after });
      const view = await dialog(page);
      assert.deepStrictEqual([view.open, view.title], [true, title], outcome.type);
      await page.click('#confirm');
      assert.ok(!(await dialog(page)).open);
      assert.ok(!(await dock(page)).shown, outcome.type);
    }
    // Signed out, nothing of the account stays on screen.
    await h.receive(page, progress({ percent: 98, phase: 'registration', message: 'Concluindo instalação' }));
    await h.receive(page, outcomes[0][0]);
    await h.receive(page, { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) });
    assert.ok(!(await dialog(page)).open);
    assert.ok(!(await dock(page)).shown);
    await page.close();
  });

  test('an error is shown where the user looks', async () => {
    const page = await signedIn(browser);
    // Nothing busy and the dock hidden: the status line.
    await h.receive(page, { type: 'error', step: 'error', operation: 'paths', message: 'Local da instalação não registrado.' });
    assert.ok(!(await dock(page)).shown);
    assert.strictEqual(await h.text(page, '#notice'), 'Local da instalação não registrado.');

    // Product 1 is owned, 2 pending, 3 installed; the retry hint names the button the product shows.
    const cases = [
      ['install', 1, 'Instalação não concluída', 'Use Instalar para tentar novamente.'],
      ['install', 2, 'Instalação não concluída', 'Use Continuar instalação para tentar novamente.'],
      ['configure', 2, 'Instalação não concluída', 'Use Continuar instalação para tentar novamente.'],
      ['backup', 1, 'Instalação não concluída', 'Use Instalar do Backup para tentar novamente.'],
      ['update', 3, 'Instalação não concluída', 'Use Atualizar para tentar novamente.'],
      ['repair', 3, 'Instalação não concluída', 'Use Reparar ou reinstalar para tentar novamente.'],
      ['uninstall', 3, 'Desinstalação não concluída', 'Tente desinstalar novamente pela página da biblioteca.'],
      ['relocate', 1, 'Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.'],
      ['clearReferences', 1, 'Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.']
    ];
    for (const [operation, id, title, stats] of cases) {
      await h.receive(page, progress({ id: id, percent: 40, phase: 'download', message: 'Baixando arquivos' }));
      await h.receive(page, { type: 'paused', paused: true });
      await h.receive(page, { type: 'error', step: 'error', operation: operation, message: 'Falha X' });
      const view = await dock(page);
      assert.deepStrictEqual(view, { shown: true, title: title, file: 'Falha X', bar: 0, stats: stats, pause: null,
        cancel: false, paused: false, notice: false, dismiss: true }, operation);
      assert.strictEqual(await page.$eval('#grid .card:nth-child(' + (4 - id) + ') .card-status', (n) => n.textContent), title);
      assert.strictEqual(await jobRunning(page), false);
    }
    // With a dialog open the message goes to its error line.
    await h.receive(page, { type: 'paths', id: 3, path: '/p' });
    await page.evaluate(() => {
      document.getElementById('confirm').disabled = true;
    });
    await h.receive(page, { type: 'error', step: 'error', operation: 'openPath', message: 'Caminho inválido' });
    const view = await dialog(page);
    assert.deepStrictEqual([view.open, view.error], [true, 'Caminho inválido']);
    assert.strictEqual(await page.$eval('#confirm', (n) => n.disabled), false);
    await page.close();
  });

  test('the retry hint of a failed installation names the button on screen in every language', async () => {
    for (const language of ['pt', 'en', 'es']) {
      const page = await signedIn(browser, { language: language });
      for (const id of [1, 2]) {
        await h.receive(page, progress({ id: id, percent: 40, phase: 'download', message: 'Baixando arquivos' }));
        await h.receive(page, { type: 'error', step: 'error', operation: 'install', message: 'Falha X' });
        const button = await page.$eval('#grid .card:nth-child(' + (4 - id) + ') .primary', (n) => n.textContent);
        const stats = (await dock(page)).stats;
        assert.ok(stats.indexOf(' ' + button + ' ') > 0, language + ': "' + stats + '" names "' + button + '"');
      }
      await page.close();
    }
  });

  test('a failure that names no job is titled by the job the dock shows, in every language', async () => {
    const interrupted = 'A operação foi interrompida. Reabra o aplicativo antes de tentar novamente.';
    // What the dock's title and its line under the message read, per language.
    const install = {
      pt: ['Instalação não concluída', 'Use Instalar para tentar novamente.'],
      en: ['Installation not completed', 'Use Install to try again.'],
      es: ['Instalación no completada', 'Usa Instalar para intentarlo de nuevo.']
    };
    const uninstall = {
      pt: ['Desinstalação não concluída', 'Tente desinstalar novamente pela página da biblioteca.'],
      en: ['Uninstallation not completed', "Try uninstalling again from the library's page."],
      es: ['Desinstalación no completada', 'Intenta desinstalar de nuevo desde la página de la biblioteca.']
    };
    const references = {
      pt: ['Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.'],
      en: ['Unable to update the references', 'The operation was not completed. Check the message above.'],
      es: ['No se pudieron actualizar las referencias', 'La operación no se completó. Revisa el mensaje de arriba.']
    };
    // In order on one page: what the user did before, the job's progress, what the dock reads.
    const cases = [
      ['a job the page knows nothing of', null, { id: 1 }, install],
      ['an uninstallation from the drawer', async (page) => {
        await page.click('#grid .card:nth-child(1) .card-media');
        await page.click('#details-uninstall');
      }, { id: 3 }, uninstall],
      ['a relocation that a reloaded page learns of from its progress', null, { id: 1, operation: 'relocate' }, references],
      ['an installation from the card', (page) => page.click('#grid .card:nth-child(3) .primary'), { id: 1 }, install]
    ];
    for (const language of ['pt', 'en', 'es']) {
      const page = await signedIn(browser, { language: language });
      for (const [what, act, fields, texts] of cases) {
        if (act) await act(page);
        await h.receive(page, progress(Object.assign({ percent: 40, phase: 'copy', message: 'Copiando arquivos' }, fields)));
        await h.receive(page, { type: 'error', message: interrupted });
        const view = await dock(page);
        const card = await page.$eval('#grid .card:nth-child(' + (4 - fields.id) + ') .card-status', (n) => n.textContent);
        const [title, line] = texts[language];
        assert.deepStrictEqual([view.title, view.stats, card], [title, line, title], language + ': ' + what);
      }
      await page.close();
    }
  });

  test('a failed dock shows its whole message at the smallest window and can be dismissed', async () => {
    const page = await signedIn(browser, { viewport: { width: 1000, height: 586 } });
    const message = 'Não foi possível gravar Aurora Strings/Samples/' + 'Aurora Strings Legato Sustain '.repeat(12) +
      'no destino: espaço insuficiente no volume.';
    await h.receive(page, progress({ percent: 40, phase: 'download', message: 'Baixando arquivos', file: 'a.nkx' }));
    await h.receive(page, { type: 'error', step: 'error', operation: 'install', message: message });
    const line = await page.$eval('#transfer-file', (n) => ({ text: n.textContent, width: n.scrollWidth - n.clientWidth,
      height: n.scrollHeight - n.clientHeight, bottom: n.getBoundingClientRect().bottom }));
    assert.strictEqual(line.text, message);
    assert.deepStrictEqual([line.width, line.height], [0, 0], 'nothing of the message is cut off');
    assert.ok(line.bottom <= 586);
    await page.waitForFunction(() => document.body.style.getPropertyValue('--transfer-height') ===
      document.getElementById('transfer-panel').offsetHeight + 'px');

    await page.click('#dismiss-transfer-notice');
    let view = await dock(page);
    assert.deepStrictEqual([view.shown, view.dismiss], [false, false]);
    // The next job's dock is a plain one again.
    await h.receive(page, { type: 'error', step: 'error', operation: 'install', message: 'x' });
    assert.ok(!(await dock(page)).shown, 'an error with the dock closed leaves it closed');
    await h.receive(page, progress({ percent: 1, phase: 'download', message: 'Baixando arquivos', file: 'a.nkx' }));
    view = await dock(page);
    assert.deepStrictEqual([view.shown, view.dismiss], [true, false]);
    assert.strictEqual(await page.$eval('#transfer-panel', (n) => n.classList.contains('failed')), false);
    await page.close();
  });

  test('a status line message is scrolled into view in full', async () => {
    const page = await signedIn(browser, { viewport: { width: 1000, height: 586 } });
    await page.$eval('#catalog-scroll', (n) => {
      n.scrollTop = n.scrollHeight;
    });
    const message = 'Não foi possível concluir a operação no servidor. ' + 'Detalhe '.repeat(60);
    await h.receive(page, { type: 'error', step: 'error', operation: 'paths', message: message });
    const box = await page.evaluate(() => {
      const area = document.getElementById('catalog-scroll').getBoundingClientRect();
      const notice = document.getElementById('notice');
      const rect = notice.getBoundingClientRect();
      return { inside: rect.top >= area.top && rect.bottom <= area.bottom, cut: notice.scrollWidth - notice.clientWidth };
    });
    assert.deepStrictEqual(box, { inside: true, cut: 0 });
    await page.close();
  });

  test('a long product name gives way in the dock title before the phase', async () => {
    const page = await h.open(browser);
    const name = 'Orquestra de Cordas Sinfônicas do Amanhecer Completo Edição Definitiva com Todos os Extras';
    await h.signIn(page, { catalog: [{ id: 7, name: name, version: '1' }], owned: [7], installed: [7] });
    await h.receive(page, progress({ id: 7, percent: 99, phase: 'registration', message: 'Concluindo reparo' }));
    const title = await page.evaluate(() => {
      const box = document.getElementById('transfer-title').getBoundingClientRect();
      const name = document.getElementById('transfer-name');
      const phase = document.getElementById('transfer-phase');
      const shown = phase.getBoundingClientRect();
      return { text: document.getElementById('transfer-title').textContent, nameCut: name.scrollWidth > name.clientWidth,
        phaseWhole: phase.scrollWidth <= phase.clientWidth && shown.right <= box.right + 0.5 && shown.width > 0 };
    });
    assert.deepStrictEqual(title, { text: name + ' · Concluindo reparo', nameCut: true, phaseWhole: true });
    await page.close();
  });

  test('a paused job shows neither speed nor time remaining', async () => {
    const page = await signedIn(browser);
    const moving = { percent: 57, phase: 'download', message: 'Baixando arquivos', bytes: 5242880, total: 10485760,
      speed: 45298483, eta: 61 };
    const steps = [
      [progress(moving), '57% · 5.0 MB / 10.0 MB · 43.2 MB/s · 2 min restantes'],
      [{ type: 'paused', paused: true }, '57% · 5.0 MB / 10.0 MB'],
      [progress(Object.assign({}, moving, { percent: 58, speed: 0, eta: null })), '58% · 5.0 MB / 10.0 MB'],
      [{ type: 'paused', paused: false }, '58% · 5.0 MB / 10.0 MB'],
      // The first figure after the resume is measured over its first moments alone.
      [progress(Object.assign({}, moving, { percent: 59, speed: 3072, eta: 48720 })), '59% · 5.0 MB / 10.0 MB · Calculando tempo…'],
      [progress(Object.assign({}, moving, { percent: 60 })), '60% · 5.0 MB / 10.0 MB · 43.2 MB/s · 2 min restantes']
    ];
    // The job's card reads paused while the dock does.
    const card = ['Baixando arquivos', 'Pausado', 'Pausado', 'Baixando arquivos', 'Baixando arquivos', 'Baixando arquivos'];
    for (const [index, [event, stats]] of steps.entries()) {
      await h.receive(page, event);
      assert.strictEqual((await dock(page)).stats, stats, JSON.stringify(event));
      assert.strictEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#grid .card'))
        .filter((node) => node.textContent.indexOf('Aurora Strings') >= 0)[0].querySelector('.card-status').textContent),
      card[index], JSON.stringify(event));
    }
    await page.close();
  });

  test('the open dialog keeps the focus and nothing behind it can be activated', async () => {
    const page = await signedIn(browser);
    const dialogs = [
      [{ type: 'paths', id: 3, path: '/Users/Shared/Luar Choir' }, ['close', 'confirm']],
      [{ type: 'confirmUninstall', token: 'u', title: 'Desinstalar biblioteca?', description: 'x', buttons: [] },
        ['close', 'uninstall-move-folder', 'dialog-cancel', 'confirm']],
      [{ type: 'confirmChoice', token: 'c', title: 'Fechar Kontakt?', description: 'x', buttons: [{ id: 'closeAndContinue', label: 'Fechar e continuar' }, { id: 'cancel', label: 'Cancelar' }] },
        ['close', 'confirm', 'choice']]
    ];
    for (const [event, cycle] of dialogs) {
      await page.focus('#logout');
      await h.receive(page, event);
      const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.parentNode.id.replace('-buttons', ''));
      const start = cycle.indexOf(await focused());
      const seen = [];
      const expected = [];
      for (let i = 1; i <= cycle.length * 2; i++) {
        await page.keyboard.press('Tab');
        seen.push(await focused());
        expected.push(cycle[(start + i) % cycle.length]);
      }
      assert.deepStrictEqual(seen, expected, event.type + ' Tab');
      await page.keyboard.press('Shift+Tab');
      assert.strictEqual(await focused(), cycle[(start + cycle.length - 1) % cycle.length], event.type + ' Shift+Tab');
      // Focus sent behind the dialog comes back to it, so Enter cannot reach "Sair da conta".
      await page.evaluate(() => document.getElementById('logout').focus());
      assert.ok(await page.evaluate(() => document.getElementById('modal').contains(document.activeElement)));
      await page.keyboard.press('Escape');
      assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'logout', 'the focus returns on close');
    }
    const posted = await h.posted(page);
    assert.ok(posted.every((command) => command.indexOf('logout') < 0), posted.join());
    await page.close();
  });

  test('a job that ends cancelled gives its card back the line of its product', async () => {
    // Product 1 waits for its installation, 3 for a newer release of its samples.
    const catalog = CATALOG.map((product) => product.id === 3
      ? Object.assign({ releases: { instruments: '1', samples: '2' } }, product) : product);
    const question = { type: 'confirmChoice', token: 'u', title: 'Atualizar biblioteca?', description: 'x',
      buttons: [{ id: 'updateSamples', label: 'Atualizar samples' }, { id: 'cancel', label: 'Cancelar' }] };
    const lines = {
      pt: ['Pronto para instalar neste computador', 'Atualização disponível'],
      es: ['Lista para instalar en este ordenador', 'Actualización disponible']
    };
    const cases = [
      // The folder picker of an installation closed with Cancelar: the page sees only the end.
      ['picker', 1, async () => {}],
      ['question answered Cancelar', 3, async (page) => {
        await h.receive(page, question);
        await page.click('#choice-buttons button:last-child');
      }],
      ['question closed with Escape', 3, async (page) => {
        await h.receive(page, question);
        await page.keyboard.press('Escape');
      }]
    ];
    for (const language of Object.keys(lines)) {
      const page = await h.open(browser, { language: language });
      await h.signIn(page, { catalog: catalog, owned: [1, 2, 3], installed: [3], activationPending: [2],
        installedReleases: { 3: { instruments: '1', samples: '1' } } });
      const card = (id) => '#grid .card:nth-child(' + (4 - id) + ')';
      for (const [name, id, cancel] of cases) {
        const where = language + ', ' + name;
        await page.click(card(id) + ' .primary');
        await h.receive(page, progress({ id: id }));
        assert.notStrictEqual(await h.text(page, card(id) + ' .card-status'), lines[language][id === 1 ? 0 : 1], where);
        await cancel(page);
        await h.receive(page, { type: 'cancelled' });
        assert.strictEqual(await h.text(page, card(id) + ' .card-status'), lines[language][id === 1 ? 0 : 1], where);
        assert.strictEqual(await jobRunning(page), false, where);
      }
      const replies = (await h.posted(page)).filter((command) => command.indexOf('confirmationReply') >= 0);
      assert.deepStrictEqual(replies.map((command) => JSON.parse(command).choice), ['cancel', undefined]);
      await page.close();
    }
  });

  test('after every dialog, and after a button that disables itself, the keyboard stays on the page', async () => {
    const page = await signedIn(browser);
    // The element with the focus, by its id or its accessible name; "body" when none has it.
    const focused = () => page.evaluate(() => {
      const node = document.activeElement;
      return !node || node === document.body ? 'body' : node.id || node.getAttribute('aria-label');
    });
    const expectFocus = async (expected, where) => {
      assert.strictEqual(await focused(), expected, where);
      await page.keyboard.press('Shift+Tab');
      assert.notStrictEqual(await focused(), 'body', where + ': Shift+Tab reaches the page');
      await page.keyboard.press('Tab');
      assert.strictEqual(await focused(), expected, where + ': Tab comes back');
    };
    const aurora = 'Detalhes de Aurora Strings';
    const luar = 'Detalhes de Luar Choir';
    const install = async () => {
      await page.focus('#grid .card:nth-child(3) .primary');
      await page.keyboard.press('Enter');
      assert.deepStrictEqual((await h.posted(page)).slice(-1), ['{"action":"install","id":1}']);
      await h.receive(page, progress({ id: 1 }));
    };
    const drawerButton = async (id) => {
      await page.focus('#grid .card:nth-child(1) [role="button"]');
      await page.keyboard.press('Enter');
      await page.focus('#' + id);
      await page.keyboard.press('Enter');
    };

    // "Instalar" disables itself as its job starts: the focus goes to its card.
    await install();
    await expectFocus(aurora, 'Instalar pressed');
    // A question of the job closed with Escape.
    await h.receive(page, { type: 'confirmChoice', token: 'q', title: 'Atualizar biblioteca?', description: 'x',
      buttons: ['Atualizar samples', 'Cancelar'] });
    assert.strictEqual(await focused(), 'confirm');
    await page.keyboard.press('Escape');
    await expectFocus(aurora, 'question closed with Escape');
    await h.receive(page, { type: 'cancelled' });
    await expectFocus(aurora, 'job cancelled');

    // The success dialog closed with its "Fechar".
    await install();
    const state = h.stateDoc({ catalog: CATALOG, owned: [1, 2, 3], installed: [1, 3], activationPending: [2] });
    await h.receive(page, { type: 'done', id: 1, destination: '/x', state: state });
    assert.strictEqual(await focused(), 'confirm');
    await page.keyboard.press('Enter');
    await expectFocus(aurora, 'success dialog closed');

    // The cancel dialog of the dock, either answer: the dock's controls go with the job, so the
    // focus goes to the product's card and stays there while the downloads are discarded.
    for (const answer of ['#dialog-cancel', '#confirm']) {
      await h.signIn(page, { catalog: CATALOG, owned: [1, 2, 3], installed: [3], activationPending: [2] });
      await install();
      await h.receive(page, progress({ id: 1, percent: 5, phase: 'download', message: 'Baixando arquivos' }));
      await page.focus('#cancel-transfer');
      await page.keyboard.press('Enter');
      assert.strictEqual((await dialog(page)).title, 'Cancelar instalação?');
      await page.focus(answer);
      await page.keyboard.press('Enter');
      await expectFocus(aurora, 'cancel dialog answered ' + answer);
      await h.receive(page, { type: 'cancelled' });
      await h.receive(page, progress({ id: 1, percent: 0, phase: 'scan', message: 'Excluindo downloads' }));
      await h.receive(page, { type: 'state', state: h.stateDoc({ catalog: CATALOG, owned: [1, 2, 3], installed: [3], activationPending: [2] }) });
      await expectFocus(aurora, 'downloads discarded after ' + answer);
    }

    // The uninstall question, asked once the drawer that asked for it has closed.
    await drawerButton('details-uninstall');
    await h.receive(page, progress({ id: 3, operation: 'uninstall' }));
    await h.receive(page, { type: 'confirmUninstall', token: 'u', title: 'Desinstalar biblioteca?', description: 'x', buttons: [] });
    assert.strictEqual(await focused(), 'dialog-cancel');
    await page.keyboard.press('Enter');
    await expectFocus(luar, 'uninstall question answered Cancelar');
    await h.receive(page, { type: 'cancelled' });

    // The location of a library, opened from the drawer, which stays open.
    await drawerButton('details-paths');
    await h.receive(page, { type: 'paths', id: 3, path: '/Users/Shared/Luar Choir' });
    await page.keyboard.press('Escape');
    await expectFocus('details-paths', 'location closed');
    await page.keyboard.press('Escape');
    await expectFocus(luar, 'drawer closed');

    // A reference update's report.
    await h.receive(page, progress({ id: 3, operation: 'relocate' }));
    await h.receive(page, { type: 'referenceUpdated', id: 3, state: state, message: 'Local da biblioteca atualizado.' });
    await page.keyboard.press('Enter');
    await expectFocus(luar, 'reference update reported');
    assert.deepStrictEqual(page.problems, []);
    await page.close();

    // "Entrar" disables itself while the sign-in waits: the focus stays in the form.
    const signIn = await h.open(browser);
    await signIn.fill('#auth-email', 'ana@example.com');
    await signIn.fill('#auth-password', 'segredo');
    await signIn.focus('#auth-submit');
    await signIn.keyboard.press('Enter');
    assert.ok(await signIn.evaluate(() => document.getElementById('auth-submit').disabled));
    assert.ok(await signIn.evaluate(() => document.getElementById('auth-form').contains(document.activeElement)),
      'the focus left the form');
    await signIn.close();
  });

  test('a dialog closed or replaced by an event does not pass the next click through', async () => {
    // On the page's clock, which moves only when the test moves it: the clicks land within the
    // guard however slow the machine, and the later one after it.
    const page = await signedIn(browser, { clock: new Date('2026-03-01T12:00:00Z') });
    await page.evaluate(() => {
      window.__clicks = [];
      document.addEventListener('click', (event) => window.__clicks.push(event.target.id || event.target.className));
    });
    const endings = [
      ['the job fails', [{ type: 'state', state: null }, { type: 'error', step: 'error', operation: 'install', message: 'Falha' }], false],
      ['a question arrives', [{ type: 'confirmChoice', token: 'q', title: 'Fechar Kontakt?', description: 'x', buttons: [{ id: 'closeAndContinue', label: 'Fechar e continuar' }] }], true]
    ];
    for (const [name, events, stillOpen] of endings) {
      await page.click('#grid .card:nth-child(3) .primary');
      await h.receive(page, progress({ percent: 10, phase: 'download', message: 'Baixando arquivos' }));
      await page.click('#cancel-transfer');
      await h.posted(page);
      await page.evaluate(() => window.__clicks.splice(0));
      const box = await page.$eval('#dialog-cancel', (n) => {
        const r = n.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      const confirm = await page.$eval('#confirm', (n) => {
        const r = n.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      for (const event of events) {
        if (event.type === 'state') event.state = h.stateDoc({ catalog: CATALOG, owned: [1, 2, 3], installed: [3], activationPending: [2, 1] });
        await h.receive(page, event);
      }
      await page.mouse.click(box.x, box.y);
      await page.mouse.click(confirm.x, confirm.y);
      assert.deepStrictEqual(await page.evaluate(() => window.__clicks), [], name + ': both clicks are swallowed');
      assert.deepStrictEqual(await h.posted(page), [], name);
      assert.strictEqual((await dialog(page)).open, stillOpen, name);
      assert.ok(!(await h.visible(page, '#product-details')), name + ': no drawer opened');
      await page.clock.runFor(700);
      await page.mouse.click(confirm.x, confirm.y);
      assert.strictEqual((await page.evaluate(() => window.__clicks)).length, 1, name + ': a later click counts');
      await page.keyboard.press('Escape');
      await h.receive(page, { type: 'cancelled' });
      await h.posted(page);
    }
    await page.close();
  });

  test('the uninstall notice closes by itself after six seconds or at the next job event', async () => {
    const page = await signedIn(browser, { clock: new Date('2026-03-01T12:00:00Z') });
    await h.receive(page, { type: 'uninstalled', id: 3 });
    let view = await dock(page);
    assert.deepStrictEqual(view, { shown: true, title: 'Luar Choir · Biblioteca desinstalada com sucesso',
      file: 'Sua compra continua disponível na conta.', bar: view.bar, stats: view.stats, pause: null, cancel: false,
      paused: false, notice: true, dismiss: true });
    assert.ok(!(await h.visible(page, '#transfer-progress')) && !(await h.visible(page, '#transfer-stats')));
    await page.clock.runFor(5900);
    assert.ok((await dock(page)).shown);
    await page.clock.runFor(200);
    view = await dock(page);
    assert.deepStrictEqual([view.shown, view.notice, view.dismiss], [false, false, false]);

    await h.receive(page, { type: 'uninstalled', id: 42 });
    assert.strictEqual((await dock(page)).title, 'Biblioteca desinstalada com sucesso');
    await h.receive(page, progress({ id: 1, percent: 1, phase: 'download', message: 'Baixando arquivos' }));
    view = await dock(page);
    assert.deepStrictEqual([view.shown, view.notice, view.title], [true, false, 'Aurora Strings · Baixando arquivos']);
    await h.receive(page, { type: 'cancelled' });
    await h.receive(page, { type: 'uninstalled', id: 3 });
    await page.click('#dismiss-transfer-notice');
    assert.ok(!(await dock(page)).shown);
    // A paused event leaves a notice alone.
    await h.receive(page, { type: 'uninstalled', id: 3 });
    await h.receive(page, { type: 'paused', paused: false });
    assert.ok((await dock(page)).notice);
    await page.close();
  });

  test('an uninstallation and a waiting question show the job and no transfer figures', async () => {
    const page = await signedIn(browser);
    await page.click('#grid .card:nth-child(1) .card-media');
    await page.click('#details-uninstall');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"uninstall","id":3}']);
    // The events of an uninstallation, as the controller sends them.
    await h.receive(page, progress({ id: 3 }));
    let view = await dock(page);
    assert.deepStrictEqual([view.title, view.stats], ['Luar Choir · Preparando operação', '']);
    await h.receive(page, { type: 'confirmUninstall', token: 't', title: 'Desinstalar biblioteca?', description: 'Deseja desinstalar Luar Choir?' });
    assert.strictEqual((await dock(page)).stats, '', 'a question waits without figures');
    await page.click('#confirm');
    await h.receive(page, progress({ id: 3, percent: 98, phase: 'registration', message: 'Desinstalando biblioteca' }));
    view = await dock(page);
    assert.deepStrictEqual([view.title, view.stats], ['Luar Choir · Desinstalando biblioteca', '']);
    // A relocation's preparation alike; an installation's registration says it completes.
    await h.receive(page, { type: 'uninstalled', id: 3 });
    await page.click('#grid .card:nth-child(3) .primary');
    await h.receive(page, progress({ id: 1, percent: 98, phase: 'registration', message: 'Registrando biblioteca' }));
    assert.strictEqual((await dock(page)).stats, 'Concluindo a instalação…');
    await page.close();
  });

  test('"Sair da conta" refused during a job is answered in the status line and the dock keeps the job', async () => {
    const page = await signedIn(browser);
    await h.receive(page, progress({ percent: 40, phase: 'download', message: 'Baixando arquivos', bytes: 5242880, total: 10485760, speed: 1048576, eta: 61 }));
    const before = await dock(page);
    await page.click('#logout');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"logout","id":0}']);
    await h.receive(page, { type: 'error', operation: 'logout', message: 'Outra operação está em andamento. Aguarde e tente novamente.' });
    assert.strictEqual(await h.text(page, '#notice'), 'Outra operação está em andamento. Aguarde e tente novamente.');
    assert.deepStrictEqual(await dock(page), before, 'the dock still shows the download');
    assert.strictEqual(await jobRunning(page), true);
    // A purchase link that cannot open leaves the job alone too.
    await h.receive(page, { type: 'error', operation: 'openPurchase', message: 'Não foi possível abrir o navegador.' });
    assert.deepStrictEqual(await dock(page), before);
    assert.strictEqual(await h.text(page, '#notice'), 'Não foi possível abrir o navegador.');
    await page.close();
  });

  test('a failed "Abrir pasta" shows its failure over the drawer, and the next job clears the status line', async () => {
    const page = await signedIn(browser);
    // A message in the status line goes when the user starts the next job.
    await h.receive(page, { type: 'error', step: 'error', operation: 'paths', message: 'Local da instalação não registrado.' });
    assert.strictEqual(await h.text(page, '#notice'), 'Local da instalação não registrado.');
    await page.click('#grid .card:nth-child(3) .primary');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"install","id":1}']);
    assert.strictEqual(await h.text(page, '#notice'), '');
    await h.receive(page, { type: 'cancelled' });

    await page.click('#grid .card:nth-child(1) .card-media');
    await page.click('#details-paths');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"paths","id":3}']);
    await h.receive(page, { type: 'paths', id: 3, path: '/Users/Shared/Luar Choir' });
    await page.click('#confirm');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"openPath","id":3}']);
    // The controller restates the state before it reports the failure.
    await h.receive(page, { type: 'state', state: h.stateDoc({ catalog: CATALOG, owned: [1, 2, 3], installed: [3], activationPending: [2] }) });
    await h.receive(page, { type: 'error', step: 'error', operation: 'openPath', message: 'Não foi possível concluir a operação (gio)' });
    const view = await dialog(page);
    assert.deepStrictEqual(view, { open: true, title: 'Local da instalação', copy: '/Users/Shared/Luar Choir',
      error: 'Não foi possível concluir a operação (gio)', buttons: ['[Fechar]'] });
    assert.ok(await h.visible(page, '#product-details'), 'over the drawer it was asked from');
    assert.strictEqual(await h.text(page, '#notice'), '');
    await page.keyboard.press('Escape');
    assert.ok(!(await dialog(page)).open);
    await page.close();
  });

  // The events of a fresh download of four files as the real controller sent them, recorded by
  // page.download_events (download_events.cpp) with their timing: each file's "download" event as
  // its block ends, the check of the file just downloaded ("verify-cache") a few milliseconds
  // later, the next file's "download" about a second after. Played back into the page at the
  // same pace, the dock reads as a download all along, and its bar never steps back.
  test('a fresh download shows its speed and time remaining through the check of each file', { skip: downloadEvents.skip }, async () => {
    const { events } = downloadEvents.read();
    const phases = events.map((e) => e.event.phase);
    const checked = phases.findIndex((phase, i) => phase === 'verify-cache' && i > 0 && phases[i - 1] === 'download' &&
      events[i].event.file === events[i - 1].event.file);
    assert.ok(checked > 0, 'the recording holds the check of a file just downloaded: ' + phases.join(' '));
    const page = await h.open(browser, { clock: new Date('2026-03-01T12:00:00Z') });
    await h.signIn(page, { catalog: [{ id: 101, name: 'Cordas', version: '1.2.0' }], owned: [101] });
    await page.click('#grid .card:nth-child(1) .primary');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"install","id":101}']);
    // Each event reaches the page at its recorded time on the page's clock; the dock is read as
    // each one leaves it.
    await page.evaluate((recorded) => {
      window.__seen = [];
      for (const entry of recorded) {
        setTimeout(() => {
          window.receive(entry.event);
          window.__seen.push({ at: entry.at, phase: entry.event.phase,
            title: document.getElementById('transfer-title').textContent,
            stats: document.getElementById('transfer-stats').textContent,
            bar: document.getElementById('transfer-progress').value });
        }, entry.at);
      }
    }, events);
    await page.clock.runFor(events[events.length - 1].at + 1);
    const shown = await page.evaluate(() => window.__seen);
    assert.strictEqual(shown.length, events.length);
    const first = phases.indexOf('download');
    let bar = 0;
    for (const view of shown.slice(first)) {
      const where = JSON.stringify(view);
      assert.strictEqual(view.title, 'Cordas · Baixando arquivos', where);
      assert.match(view.stats, /^\d+% · [\d.]+ [KM]B \/ [\d.]+ [KM]B · ([\d.]+ [KM]B\/s · (\d+ min restantes|menos de 1 min restante)|Calculando tempo…)$/, where);
      assert.ok(!/ 0 min /.test(view.stats), where);
      assert.ok(view.bar >= bar, 'the bar steps back: ' + where);
      bar = view.bar;
    }
    // The download's share of the job, the last file's "download" event.
    assert.strictEqual(bar, events.filter((e) => e.event.phase === 'download').pop().event.percent);
    assert.deepStrictEqual(page.problems, []);
    await page.close();
  });

  test('a reference update closes the dock and reports in a dialog', async () => {
    const page = await signedIn(browser);
    await h.receive(page, progress({ id: 3, percent: 0, phase: 'scan' }));
    const state = h.stateDoc({ catalog: CATALOG.concat([{ id: 4, name: 'Nova', version: '1.0.0' }]), owned: [1] });
    await h.receive(page, { type: 'referenceUpdated', id: 3, state: state, message: 'Local da biblioteca atualizado.' });
    const view = await dialog(page);
    assert.deepStrictEqual([view.title, view.copy, view.buttons], ['Biblioteca atualizada', 'Local da biblioteca atualizado.', ['[Fechar]']]);
    assert.ok(!(await dock(page)).shown);
    assert.strictEqual(await jobRunning(page), false);
    assert.strictEqual(await page.$$eval('#grid .card', (n) => n.length), 4, 'the catalogue of the event is taken');
    await page.click('#confirm');
    assert.ok(!(await dialog(page)).open);
    // References removed are not a library updated.
    await h.receive(page, progress({ id: 1, percent: 0, phase: 'scan', operation: 'clearReferences' }));
    await h.receive(page, { type: 'referenceUpdated', id: 1, state: state, message: 'Referências da biblioteca removidas.' });
    assert.strictEqual((await dialog(page)).title, 'Referências removidas');
    await page.close();
  });
});
