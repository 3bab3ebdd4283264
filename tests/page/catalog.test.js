// The page shell: start, the state event, catalogue order, filters and search, the card states
// and their commands, and the details drawer.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness');

let browser;
before(async () => {
  if (!h.skipReason) browser = await h.launch();
});
after(async () => {
  if (browser) await browser.close();
});

function catalog(ids) {
  return ids.map((id) => ({ id: id, name: 'Produto ' + id, version: '1.0.' + id }));
}

async function cards(page) {
  return page.$$eval('#grid .card', (nodes) => nodes.map((card) => {
    const buttons = Array.from(card.querySelectorAll('.card-actions button')).filter((b) => !b.hidden);
    return {
      name: card.querySelector('h3').textContent,
      owned: card.classList.contains('owned'),
      badge: card.querySelector('.badge').textContent,
      buttons: buttons.map((b) => b.textContent + (b.disabled ? ' [disabled]' : '') +
        (b.classList.contains('installed-label') ? ' [label]' : '')),
      status: card.querySelector('.card-status').textContent,
      bar: !card.querySelector('.card-progress').hidden
    };
  }));
}

async function card(page, name) {
  return (await cards(page)).find((entry) => entry.name === name);
}

async function clickCard(page, name, label) {
  await page.locator('#grid .card', { hasText: name }).getByRole('button', { name: label, exact: true }).click();
}

test('before the first state the sign-in screen shows over the built-in catalogue', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  assert.deepStrictEqual(page.startCommands, ['{"action":"state","id":0}']);
  assert.ok(await page.evaluate(() => document.body.classList.contains('signed-out')));
  assert.ok(await h.visible(page, '#auth'));
  assert.ok(!(await h.visible(page, '.workspace')));
  const names = (await cards(page)).map((entry) => entry.name);
  assert.strictEqual(names.length, 9);
  assert.deepStrictEqual(await page.$$eval('#grid .card img', (images) => images.map((image) => image.getAttribute('src')).sort()),
    [1, 2, 3, 4, 5, 6, 7, 8, 9].map((id) => 'assets/' + id + '.png'));
  assert.strictEqual(await h.text(page, '#catalog-count'), '9');
  assert.strictEqual(await page.evaluate(() => document.documentElement.lang), 'pt-BR');
  assert.strictEqual(await page.evaluate(() => document.documentElement.classList.contains('legacy-flex-gap')), false);
  // Where flex gaps are missing, margins stand in for them.
  const spacing = await page.evaluate(() => {
    document.documentElement.classList.add('legacy-flex-gap');
    const second = (selector) => getComputedStyle(document.querySelector(selector).children[1]);
    const result = [getComputedStyle(document.querySelector('.toolbar')).columnGap, second('.toolbar').marginLeft,
      second('.header').marginLeft, second('.profile').marginLeft, second('.details-buttons').marginTop];
    document.documentElement.classList.remove('legacy-flex-gap');
    return result;
  });
  assert.deepStrictEqual(spacing, ['0px', '16px', '18px', '9px', '10px']);
  // The page still works with window.ipc gone: commands are dropped without a word.
  await page.evaluate(() => {
    delete window.ipc;
  });
  await h.signIn(page, { catalog: catalog([1]), owned: [1] });
  await clickCard(page, 'Produto 1', 'Instalar');
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

test('catalogue order, filters, search and counts', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  await h.signIn(page, { catalog: catalog([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), owned: [2, 9] });
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('signed-out'))));
  assert.strictEqual(await h.text(page, '#profile-email'), 'ana@example.com');
  assert.strictEqual(await h.text(page, '#profile-id'), 'ID: a3c1e0de-5f59-4b9e-9d43-3e4f1b2a7c10');
  assert.strictEqual(await page.getAttribute('#profile-id', 'title'), 'a3c1e0de-5f59-4b9e-9d43-3e4f1b2a7c10');
  const order = async () => (await cards(page)).map((entry) => entry.name.replace('Produto ', ''));
  assert.deepStrictEqual(await order(), ['9', '10', '8', '7', '6', '5', '4', '3', '2', '1']);
  assert.deepStrictEqual([await h.text(page, '#catalog-count'), await h.text(page, '#catalog-tab-count'),
    await h.text(page, '#owned-count'), await h.text(page, '#owned-tab-count')], ['10', '10', '2', '2']);

  await page.click('.toolbar [data-filter="owned"]');
  assert.deepStrictEqual(await order(), ['9', '2']);
  assert.ok(!(await h.visible(page, '#hero')));
  assert.deepStrictEqual(await page.$$eval('.selected, .active', (nodes) => nodes.map((n) => n.getAttribute('data-filter'))),
    ['owned', 'owned', 'owned']);
  await page.click('.sidebar [data-filter="store"]');
  assert.deepStrictEqual(await order(), ['10', '8', '7', '6', '5', '4', '3', '1']);

  await page.click('.sidebar [data-filter="all"]');
  await page.fill('#search', 'PRODUTO 1');
  assert.deepStrictEqual(await order(), ['10', '1']);
  await page.fill('#search', 'nada assim');
  assert.deepStrictEqual(await order(), []);
  assert.ok(await h.visible(page, '#empty'));
  assert.strictEqual(await h.text(page, '#empty'), 'Nenhum instrumento encontrado.');
  assert.ok(await h.visible(page, '#hero'), 'the hero stays under the filter "all"');
  assert.strictEqual(await h.text(page, '#catalog-count'), '10', 'the counts ignore the search');
  await page.fill('#search', '');

  // Ties keep their order; a catalogue that is not an array leaves the products alone.
  await h.signIn(page, { catalog: [{ id: 3, name: 'B', version: '1' }, { id: 3, name: 'A', version: '1' }, { id: 1, name: 'C', version: '1' }] });
  assert.deepStrictEqual((await cards(page)).map((entry) => entry.name), ['B', 'A', 'C']);
  await h.signIn(page, { catalog: { not: 'a list' } });
  assert.deepStrictEqual((await cards(page)).map((entry) => entry.name), ['B', 'A', 'C']);
  await h.signIn(page, { catalog: catalog([1, 2, 3, 4, 5, 6, 7, 8, 9]) });
  assert.deepStrictEqual(await order(), ['9', '8', '7', '6', '5', '4', '3', '2', '1']);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

test('each card state shows its label, status and command', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  const releases = { instruments: 'i1', samples: 's1' };
  const entries = [
    { id: 1, name: 'Loja', version: '1.0.0', description: 'Cordas de câmara' },
    { id: 2, name: 'Nova', version: '1.0.0' },
    { id: 3, name: 'Sem versão', version: '1.0.0' },
    { id: 4, name: 'Em dia', version: '1.0.0', releases: { instruments: 'i1', samples: 's1' } },
    { id: 5, name: 'Instrumentos novos', version: '1.0.0', releases: { instruments: 'i2', samples: 's2' } },
    { id: 6, name: 'Samples novos', version: '1.0.0', releases: { instruments: 'i1', samples: 's2' } },
    { id: 7, name: 'Pendente', version: '1.0.0' },
    { id: 8, name: 'Sumida', version: '1.0.0' },
    { id: 9, name: 'Fora do disco', version: '1.0.0', releases: { instruments: 'i2', samples: 's1' } }
  ];
  await h.signIn(page, {
    catalog: entries,
    owned: [2, 3, 4, 5, 6, 7, 8, 9],
    installed: [3, 4, 5, 6],
    activationPending: [7],
    missing: [8],
    installedReleases: { 4: releases, 5: releases, 6: releases, 9: releases }
  });
  const expected = {
    'Loja': { owned: false, badge: 'DISPONÍVEL NA LOJA', buttons: ['Comprar'], status: 'Adquira para adicionar à sua biblioteca' },
    'Nova': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Instalar', 'Instalar do Backup'], status: 'Pronto para instalar neste computador' },
    'Sem versão': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Instalada [disabled] [label]', 'Instalar do Backup [disabled]'], status: 'Instalada · versão desconhecida. Use Reparar ou reinstalar para identificá-la.' },
    'Em dia': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Instalada [disabled] [label]', 'Instalar do Backup [disabled]'], status: '✓ Instalada neste computador' },
    'Instrumentos novos': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Atualizar', 'Instalar do Backup [disabled]'], status: 'Atualização disponível' },
    'Samples novos': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Atualizar samples', 'Instalar do Backup [disabled]'], status: 'Atualização disponível' },
    'Pendente': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Continuar instalação', 'Instalar do Backup [disabled]'], status: 'Instalação incompleta — continue de onde parou' },
    'Sumida': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Instalada — não encontrada', 'Instalar do Backup [disabled]'], status: 'Pasta da biblioteca não encontrada' },
    // Not installed, though a release record says otherwise: a plain install.
    'Fora do disco': { owned: true, badge: '● NA SUA BIBLIOTECA', buttons: ['Instalar', 'Instalar do Backup'], status: 'Pronto para instalar neste computador' }
  };
  for (const entry of await cards(page)) {
    const want = expected[entry.name];
    assert.deepStrictEqual({ owned: entry.owned, badge: entry.badge, buttons: entry.buttons, status: entry.status }, want, entry.name);
  }
  assert.strictEqual(await page.$eval('#grid .card:last-child .card-description', (n) => n.textContent), 'Cordas de câmara');
  assert.strictEqual(await page.$eval('#grid .card:first-child .card-description', (n) => n.textContent), 'Instrumento para Kontakt');
  assert.strictEqual(await page.$eval('#grid .card:first-child .version', (n) => n.textContent), 'v1.0.0');
  assert.strictEqual(await page.$eval('#grid .card:first-child img', (n) => n.getAttribute('src')), 'assets/9.png');
  assert.strictEqual(await page.$eval('#grid .card:first-child [role="button"]', (n) => n.getAttribute('aria-label')), 'Detalhes de Fora do disco');

  await clickCard(page, 'Loja', 'Comprar');
  await clickCard(page, 'Nova', 'Instalar');
  await clickCard(page, 'Nova', 'Instalar do Backup');
  await clickCard(page, 'Instrumentos novos', 'Atualizar');
  await clickCard(page, 'Samples novos', 'Atualizar samples');
  await clickCard(page, 'Pendente', 'Continuar instalação');
  await clickCard(page, 'Fora do disco', 'Instalar');
  assert.deepStrictEqual(await h.posted(page), [
    '{"action":"openPurchase","id":1}',
    '{"action":"install","id":2}',
    '{"action":"backup","id":2}',
    '{"action":"update","id":5}',
    '{"action":"updateSamples","id":6}',
    '{"action":"configure","id":7}',
    '{"action":"install","id":9}'
  ]);
  // The button of a library whose folder is gone opens the drawer that offers the ways forward.
  await clickCard(page, 'Sumida', 'Instalada — não encontrada');
  assert.deepStrictEqual([await h.visible(page, '#product-details'), await h.text(page, '#details-name')], [true, 'Sumida']);
  assert.deepStrictEqual(await h.posted(page), []);
  await page.click('#details-close');

  // While a job runs every card button waits, and only the busy card shows its bar and line.
  await h.receive(page, { type: 'progress', id: 2, percent: 40, phase: 'download', message: 'Baixando arquivos' });
  const during = await cards(page);
  assert.ok(during.every((entry) => entry.buttons.every((label) => label.includes('[disabled]'))));
  const busyCard = await card(page, 'Nova');
  assert.strictEqual(busyCard.status, 'Baixando arquivos');
  assert.ok(busyCard.bar);
  assert.strictEqual(await page.$eval('#grid .card.owned .card-progress span', () =>
    document.querySelector('.card-progress:not([hidden]) span').style.width), '40%');
  assert.strictEqual(during.filter((entry) => entry.bar).length, 1);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

test('a job stopped partway shows on its card and in the drawer with the command that finishes it', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  const job = (name, command) => ({ job: name, command: command });
  await h.signIn(page, {
    catalog: [
      { id: 1, name: 'Desinstalando', version: '1.0.0' },
      { id: 2, name: 'Na Lixeira', version: '1.0.0' },
      { id: 3, name: 'Limpando', version: '1.0.0' },
      { id: 4, name: 'Mudando', version: '1.0.0' },
      { id: 5, name: 'Mantida', version: '1.0.0' },
      { id: 6, name: 'Estranha', version: '1.0.0' }
    ],
    owned: [1, 2, 3, 4, 5, 6],
    installed: [1, 6],
    missing: [2, 3, 4],
    installedReleases: { 1: { instruments: 'i1', samples: 's1' }, 6: { instruments: 'i1', samples: 's1' } },
    unfinished: { 1: job('uninstall', 'uninstall'), 2: job('uninstall', 'clearReferences'),
      3: job('clearReferences', 'clearReferences'), 4: job('relocate', 'relocate'), 5: job('install', 'install'),
      // What the page does not know is left out.
      6: job('format', 'eraseDisk') }
  });
  const expected = {
    'Desinstalando': { buttons: ['Concluir desinstalação', 'Instalar do Backup [disabled]'], status: 'Desinstalação não concluída' },
    'Na Lixeira': { buttons: ['Concluir desinstalação', 'Instalar do Backup [disabled]'], status: 'Desinstalação não concluída' },
    'Limpando': { buttons: ['Concluir limpeza', 'Instalar do Backup [disabled]'], status: 'Limpeza de referências não concluída' },
    'Mudando': { buttons: ['Concluir mudança de local', 'Instalar do Backup [disabled]'], status: 'Mudança de local não concluída' },
    'Mantida': { buttons: ['Instalar', 'Instalar do Backup'], status: 'Downloads mantidos — a instalação retoma de onde parou' },
    'Estranha': { buttons: ['Instalada [disabled] [label]', 'Instalar do Backup [disabled]'], status: '✓ Instalada neste computador' }
  };
  for (const entry of await cards(page)) {
    assert.deepStrictEqual({ buttons: entry.buttons, status: entry.status }, expected[entry.name], entry.name);
  }
  for (const [name, label] of [['Desinstalando', 'Concluir desinstalação'], ['Na Lixeira', 'Concluir desinstalação'],
    ['Limpando', 'Concluir limpeza'], ['Mudando', 'Concluir mudança de local'], ['Mantida', 'Instalar']]) {
    await clickCard(page, name, label);
  }
  assert.deepStrictEqual(await h.posted(page), ['{"action":"uninstall","id":1}', '{"action":"clearReferences","id":2}',
    '{"action":"clearReferences","id":3}', '{"action":"relocate","id":4}', '{"action":"install","id":5}']);

  // The drawer says what stopped; a removal under way offers the clearing, not the relocation.
  const drawer = async (name) => {
    await page.getByRole('button', { name: 'Detalhes de ' + name, exact: true }).click();
    const shown = await page.evaluate(() => ({
      status: document.getElementById('details-status').textContent,
      buttons: Array.from(document.querySelectorAll('#product-details .details-buttons button'))
        .filter((b) => !b.hidden).map((b) => b.textContent)
    }));
    await page.click('#details-primary');
    await page.click('#details-close');
    return shown;
  };
  assert.deepStrictEqual(await drawer('Na Lixeira'), {
    status: 'A desinstalação desta biblioteca foi interrompida. Clique em “Concluir desinstalação” para terminá-la.',
    buttons: ['Concluir desinstalação', 'Limpar referências', 'Notas da versão'] });
  assert.deepStrictEqual(await drawer('Mudando'), {
    status: 'A mudança de local desta biblioteca foi interrompida. Clique em “Concluir mudança de local” e selecione a pasta da biblioteca novamente.',
    buttons: ['Concluir mudança de local', 'Apontar local correto', 'Limpar referências', 'Notas da versão'] });
  assert.deepStrictEqual(await drawer('Desinstalando'), {
    status: 'A desinstalação desta biblioteca foi interrompida. Clique em “Concluir desinstalação” para terminá-la.',
    buttons: ['Concluir desinstalação', 'Notas da versão', 'Local da instalação', 'Desinstalar'] });
  assert.deepStrictEqual(await h.posted(page), ['{"action":"clearReferences","id":2}', '{"action":"relocate","id":4}',
    '{"action":"uninstall","id":1}']);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});

test('the details drawer shows each state, sends its commands and keeps the focus', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  const releases = { instruments: 'i1', samples: 's1' };
  await h.signIn(page, {
    catalog: [
      { id: 1, name: 'Loja', version: '2.0.0' },
      { id: 2, name: 'Instalada', version: '1.1.0', releases: { instruments: 'i2', samples: 's2' } },
      { id: 3, name: 'Pendente', version: '1.0.0' },
      { id: 4, name: 'Sumida', version: '1.0.0' },
      { id: 5, name: 'Sem caminho', version: '1.0.0' }
    ],
    owned: [2, 3, 4, 5],
    installed: [2],
    activationPending: [3],
    missing: [4, 5],
    installationPaths: { 2: '/Users/Shared/Instalada', 4: '/Volumes/Som/Sumida' },
    installedReleases: { 2: releases }
  });
  const drawer = async () => page.evaluate(() => {
    const buttons = Array.from(document.querySelectorAll('#product-details .details-buttons button'))
      .filter((b) => !b.hidden).map((b) => b.textContent);
    return {
      name: document.getElementById('details-name').textContent,
      version: document.getElementById('details-version').textContent,
      status: document.getElementById('details-status').textContent,
      grey: document.getElementById('details-image').classList.contains('grey'),
      buttons: buttons
    };
  });
  const picture = (name) => page.getByRole('button', { name: 'Detalhes de ' + name, exact: true });
  const openByClick = async (name) => picture(name).click();

  await openByClick('Loja');
  assert.ok(await h.visible(page, '#product-details'));
  assert.ok(await h.visible(page, '#details-shade'));
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'details-close');
  assert.deepStrictEqual(await drawer(), { name: 'Loja', version: 'VERSÃO 2.0.0', status: 'Disponível na loja', grey: true,
    buttons: ['Comprar', 'Notas da versão'] });
  await page.click('#details-notes');
  assert.ok(await h.visible(page, '#details-notes-text'));
  await page.click('#details-notes');
  assert.ok(!(await h.visible(page, '#details-notes-text')));
  await page.click('#details-primary');
  assert.deepStrictEqual(await h.posted(page), ['{"action":"openPurchase","id":1}']);
  await page.keyboard.press('Escape');
  assert.ok(!(await h.visible(page, '#product-details')));
  assert.ok(!(await h.visible(page, '#details-shade')));
  assert.strictEqual(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Detalhes de Loja',
    'the focus goes back to the picture');

  // Opened from the keyboard.
  await page.keyboard.press('Enter');
  assert.deepStrictEqual(await drawer(), { name: 'Loja', version: 'VERSÃO 2.0.0', status: 'Disponível na loja', grey: true,
    buttons: ['Comprar', 'Notas da versão'] });
  await page.click('#details-shade');
  await picture('Instalada').focus();
  await page.keyboard.press(' ');
  assert.deepStrictEqual(await drawer(), { name: 'Instalada', version: 'VERSÃO 1.1.0', status: 'Instalada neste computador', grey: false,
    buttons: ['Reparar ou reinstalar', 'Atualizar', 'Atualizar samples', 'Notas da versão', 'Local da instalação', 'Desinstalar'] });
  for (const id of ['details-primary', 'details-update', 'details-update-samples', 'details-paths', 'details-uninstall']) {
    await page.click('#' + id);
  }
  assert.deepStrictEqual(await h.posted(page), ['{"action":"repair","id":2}', '{"action":"update","id":2}',
    '{"action":"updateSamples","id":2}', '{"action":"paths","id":2}', '{"action":"uninstall","id":2}']);

  // Tab and Shift-Tab cycle inside the drawer.
  await page.focus('#details-uninstall');
  await page.keyboard.press('Tab');
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'details-close');
  await page.keyboard.press('Shift+Tab');
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'details-uninstall');
  // Shift+Tab as the window's WebKit sends it: no key name, only the key's code.
  await page.focus('#details-close');
  assert.strictEqual(await page.evaluate(() => {
    const press = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(press);
    return press.defaultPrevented && document.activeElement.id;
  }), 'details-uninstall');
  await page.click('#details-close');

  await openByClick('Pendente');
  assert.deepStrictEqual((await drawer()).buttons, ['Continuar instalação', 'Cancelar instalação', 'Notas da versão']);
  assert.strictEqual((await drawer()).status, 'Na sua biblioteca');
  await page.click('#details-primary');
  assert.deepStrictEqual(await h.posted(page), ['{"action":"configure","id":3}']);
  await page.click('#details-close');

  await openByClick('Sumida');
  const missing = await drawer();
  assert.deepStrictEqual(missing.buttons, ['Instalar do zero', 'Apontar local correto', 'Limpar referências', 'Notas da versão']);
  assert.strictEqual(missing.status, 'A pasta desta biblioteca não foi encontrada no local registrado:\n\n/Volumes/Som/Sumida' +
    '\n\nSe você moveu a biblioteca, clique em “Apontar local correto” para selecionar a pasta atual.');
  await page.click('#details-primary');
  await page.click('#details-relocate');
  await page.click('#details-clear');
  assert.deepStrictEqual(await h.posted(page), ['{"action":"install","id":4}', '{"action":"relocate","id":4}',
    '{"action":"clearReferences","id":4}']);
  await page.click('#details-close');
  await openByClick('Sem caminho');
  assert.strictEqual((await drawer()).status, 'A pasta desta biblioteca não foi encontrada.' +
    '\n\nSe você moveu a biblioteca, clique em “Apontar local correto” para selecionar a pasta atual.');

  // A job's progress closes the drawer; a catalogue without the product closes it too.
  await h.receive(page, { type: 'progress', id: 5, percent: 0, phase: 'scan', message: 'Preparando operação' });
  assert.ok(!(await h.visible(page, '#product-details')));
  await h.receive(page, { type: 'cancelled' });
  await openByClick('Sem caminho');
  await h.signIn(page, { catalog: [{ id: 1, name: 'Loja', version: '2.0.0' }] });
  assert.ok(!(await h.visible(page, '#product-details')));
  assert.deepStrictEqual(page.problems, []);

  // Signing out closes it as well.
  await openByClick('Loja');
  await h.receive(page, { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) });
  assert.ok(!(await h.visible(page, '#product-details')));
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'auth-email');
  await page.close();
});

test('a drawer opened during a job waits with every button', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  await h.signIn(page, { catalog: catalog([1, 2]), owned: [1, 2] });
  await h.receive(page, { type: 'progress', id: 1, percent: 10, phase: 'download', message: 'Baixando arquivos' });
  await page.getByRole('button', { name: 'Detalhes de Produto 2', exact: true }).click();
  assert.ok(await page.$$eval('#product-details .details-buttons button', (buttons) => buttons.every((b) => b.disabled)));
  await page.close();
});

test('the focus ring of a card\'s picture shows on all four sides', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  await h.signIn(page, { catalog: catalog([1, 2]), owned: [1] });
  const box = await page.$eval('#grid .card .card-media', (node) => {
    const r = node.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  // Thin strips just inside each edge of the picture, away from the rounded corners: what the
  // screen shows there must change when the picture takes the focus.
  const inset = 1;
  const strips = {
    top: { x: box.x + 20, y: box.y + inset, width: box.width - 40, height: 2 },
    bottom: { x: box.x + 20, y: box.y + box.height - inset - 2, width: box.width - 40, height: 2 },
    left: { x: box.x + inset, y: box.y + 20, width: 2, height: box.height - 40 },
    right: { x: box.x + box.width - inset - 2, y: box.y + 20, width: 2, height: box.height - 40 }
  };
  const shots = async () => {
    const out = {};
    for (const [side, clip] of Object.entries(strips)) out[side] = await page.screenshot({ clip: clip });
    return out;
  };
  const blurred = await shots();
  await page.focus('#grid .card .card-media');
  const focused = await shots();
  for (const side of Object.keys(strips)) assert.ok(!blurred[side].equals(focused[side]), 'no ring on the ' + side);
  await page.close();
});

test('keyboard focus is shown on every control, the search field included', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  await h.signIn(page, { catalog: catalog([1, 2]), owned: [1] });
  const ring = (selector) => page.$eval(selector, (node) => {
    const style = getComputedStyle(node);
    return [style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset].join(' ');
  });
  const expected = 'solid 2px rgb(140, 131, 255) 3px';
  await page.focus('#edit-account');
  assert.strictEqual(await ring('#edit-account'), expected);
  await page.focus('#search');
  assert.strictEqual(await ring('.search'), expected, 'the box around the field shows the focus');
  await page.focus('#edit-account');
  assert.strictEqual((await ring('.search')).split(' ')[0], 'none', 'and only while the field has it');
  await page.close();
});

test('the filters, the cards\' pictures and the cards\' names read in full without a mouse', { skip: h.skipReason }, async () => {
  // The smallest window at 200 % zoom.
  const page = await h.open(browser, { viewport: { width: 500, height: 293 } });
  const long = 'Orquestra de Cordas do Sertão Nordestino Edição Completa';
  await h.signIn(page, { catalog: [{ id: 1, name: long, version: '1.0.0' }, { id: 2, name: 'Loja', version: '1.0.0' }], owned: [1] });
  await page.click('.toolbar [data-filter="owned"]');
  const read = await page.evaluate(() => ({
    // A list of tabs must hold tabs; the filters say which is chosen.
    tablists: Array.from(document.querySelectorAll('[role="tablist"]')).filter((list) => !list.querySelector('[role="tab"]')).length,
    pressed: Array.from(document.querySelectorAll('.toolbar [data-filter], .sidebar [data-filter]'))
      .map((button) => button.getAttribute('data-filter') + ':' + button.getAttribute('aria-pressed')),
    // The text shown inside a control is part of its name.
    pictures: Array.from(document.querySelectorAll('#grid .card-media')).map((media) => [media.getAttribute('aria-label'),
      media.textContent.trim()]),
    names: Array.from(document.querySelectorAll('#grid .card h3')).map((name) => ({ text: name.textContent,
      cut: name.scrollWidth > name.clientWidth || name.scrollHeight > name.clientHeight }))
  }));
  assert.strictEqual(read.tablists, 0);
  assert.deepStrictEqual(read.pressed, ['all:false', 'owned:true', 'store:false', 'all:false', 'owned:true', 'store:false']);
  for (const [name, shown] of read.pictures) assert.ok(shown === '' || name.indexOf(shown) >= 0, name + ' leaves out ' + shown);
  assert.deepStrictEqual(read.names, [{ text: long, cut: false }]);
  // The badge still lies over the picture, and a click on it opens the drawer.
  await page.click('#grid .card .badge', { force: true });
  assert.ok(await h.visible(page, '#product-details'));
  await page.close();
});

test('the catalogue, each card, the running card and the dock\'s bar are named for assistive technology', { skip: h.skipReason }, async () => {
  const page = await h.open(browser);
  // An empty catalogue still has its name.
  await h.signIn(page, { catalog: [] });
  assert.strictEqual(await page.getByRole('region', { name: 'Catálogo de instrumentos' }).count(), 1);
  await h.signIn(page, { catalog: [{ id: 1, name: 'Aurora Strings', version: '1' }, { id: 2, name: 'Luar Choir', version: '1' }], owned: [1] });
  // Each card's buttons are told apart by the card that holds them.
  for (const [name, button] of [['Aurora Strings', 'Instalar'], ['Luar Choir', 'Comprar']]) {
    const card = page.getByRole('article', { name: name, exact: true });
    assert.strictEqual(await card.getByRole('button', { name: button, exact: true }).count(), 1, name);
  }
  await h.receive(page, { type: 'progress', id: 1, percent: 12, phase: 'download', message: 'Baixando arquivos', bytes: 1, total: 8 });
  const busy = () => page.evaluate(() => Array.from(document.querySelectorAll('#grid article'))
    .map((card) => card.querySelector('h3').textContent + ':' + card.getAttribute('aria-busy')).sort());
  assert.deepStrictEqual(await busy(), ['Aurora Strings:true', 'Luar Choir:null']);
  assert.strictEqual(await page.getByRole('progressbar', { name: 'Aurora Strings · Baixando arquivos' }).count(), 1);
  await h.receive(page, { type: 'cancelled' });
  assert.deepStrictEqual(await busy(), ['Aurora Strings:null', 'Luar Choir:null']);
  assert.deepStrictEqual(page.problems, []);
  await page.close();
});
