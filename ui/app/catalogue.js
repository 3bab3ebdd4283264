// The catalogue: what each product is to this account, its cards, and the filters and search of
// the sidebar and tabs.
'use strict';

// The catalogue's cards: the filter of the sidebar and tabs, and the line each card shows about
// its last job (product id -> { percent, message }).
const catalog = {
  filter: 'all',
  statuses: {}
};

// ---- what a product is to this account --------------------------------------------------------

function facts(product) {
  const id = product.id;
  const owned = contains('owned', id);
  return {
    owned: owned,
    installed: contains('installed', id),
    missing: contains('missing', id),
    pending: contains('activationPending', id),
    releases: installedReleases(id),
    unfinished: owned ? unfinishedJob(id) : null
  };
}

// What a job that stopped partway left for the product to finish: the finishing command, the
// button's label and what the card and the drawer say.
const UNFINISHED = {
  uninstall: { label: 'Concluir desinstalação', status: 'Desinstalação não concluída',
    details: 'A desinstalação desta biblioteca foi interrompida. Clique em “Concluir desinstalação” para terminá-la.' },
  clearReferences: { label: 'Concluir limpeza', status: 'Limpeza de referências não concluída',
    details: 'A limpeza das referências desta biblioteca foi interrompida. Clique em “Concluir limpeza” para terminá-la.' },
  relocate: { label: 'Concluir mudança de local', status: 'Mudança de local não concluída',
    details: 'A mudança de local desta biblioteca foi interrompida. Clique em “Concluir mudança de local” e selecione a pasta da biblioteca novamente.' },
  install: { label: 'Instalar', status: 'Downloads mantidos — a instalação retoma de onde parou',
    details: 'A instalação foi cancelada e os downloads foram mantidos. Clique em “Instalar” para retomá-la de onde parou.' }
};

function unfinishedJob(id) {
  const all = state.unfinished;
  const entry = all && typeof all === 'object' ? all[String(id)] : null;
  if (!entry || typeof entry !== 'object' || !UNFINISHED.hasOwnProperty(entry.job)) return null;
  if (LIBRARY_JOBS.indexOf(entry.command) < 0) return null;
  return { command: entry.command, texts: UNFINISHED[entry.job] };
}

function installedReleases(id) {
  const all = state.installedReleases;
  if (!all || typeof all !== 'object') return null;
  const entry = all[String(id)];
  return entry && typeof entry === 'object' ? entry : null;
}

function published(product) {
  return product.releases && typeof product.releases === 'object' ? product.releases : {};
}

// "update", "updateSamples" or "" for an installed product whose published release moved on.
function updateKind(product, releases) {
  if (!releases || releases.instruments === undefined || releases.samples === undefined) return '';
  const next = published(product);
  if (next.instruments !== undefined && next.instruments !== releases.instruments) return 'update';
  if (next.samples !== undefined && next.samples !== releases.samples) return 'updateSamples';
  return '';
}

// Whether the installed and the published release of one part are both known and differ.
function partChanged(product, releases, part) {
  const next = published(product);
  return !!releases && releases[part] !== undefined && next[part] !== undefined && releases[part] !== next[part];
}

function missingText(id) {
  const paths = state.installationPaths;
  const folder = paths && typeof paths === 'object' ? paths[String(id)] : undefined;
  const start = typeof folder === 'string' && folder !== ''
    ? t('A pasta desta biblioteca não foi encontrada no local registrado:\n\n') + folder
    : t('A pasta desta biblioteca não foi encontrada.');
  return start + t('\n\nSe você moveu a biblioteca, clique em “Apontar local correto” para selecionar a pasta atual.');
}

// ---- rendering --------------------------------------------------------------------------------

const cards = {};

function sortKey(id) {
  if (id === 9) return 10;
  if (id === 10) return 9;
  return number(id);
}

function ordered() {
  const indexed = products.map(function (product, index) {
    return { product: product, index: index };
  });
  indexed.sort(function (a, b) {
    return sortKey(b.product.id) - sortKey(a.product.id) || a.index - b.index;
  });
  return indexed.map(function (entry) {
    return entry.product;
  });
}

function kept(product, search) {
  if (!product || typeof product !== 'object') return false;
  const owned = contains('owned', product.id);
  if (catalog.filter === 'owned' && !owned) return false;
  if (catalog.filter === 'store' && owned) return false;
  return textOf(product.name).toLowerCase().indexOf(search) >= 0;
}

function render() {
  if (!Array.isArray(products)) products = [];
  const signedIn = state.authenticated === true;
  toggleClass(document.body, 'signed-out', !signedIn);
  setText($('catalog-count'), products.length);
  setText($('catalog-tab-count'), products.length);
  setText($('profile-email'), state.email);
  // A long address is cut in the sidebar; the whole of it shows on hover.
  setAttr($('profile-email'), 'title', textOf(state.email));
  const accountID = textOf(state.accountID);
  setText($('profile-id'), 'ID: ' + accountID);
  setAttr($('profile-id'), 'title', accountID);

  const search = $('search').value.toLowerCase();
  const grid = $('grid');
  const shown = ordered().filter(function (product) {
    return kept(product, search);
  });
  const wanted = {};
  const seen = {};
  shown.forEach(function (product, index) {
    // A catalogue may list an id twice; each entry keeps a card of its own.
    const key = product.id + '#' + (seen[product.id] = (seen[product.id] || 0) + 1);
    const card = cardFor(product, key);
    wanted[key] = true;
    updateCard(card, product);
    if (grid.children[index] !== card.root) grid.insertBefore(card.root, grid.children[index] || null);
  });
  Object.keys(cards).forEach(function (key) {
    if (!wanted[key] && cards[key].root.parentNode) cards[key].root.parentNode.removeChild(cards[key].root);
  });

  show($('empty'), shown.length === 0);
  show($('hero'), catalog.filter === 'all');
  const ownedCount = products.filter(function (product) {
    return product && contains('owned', product.id);
  }).length;
  setText($('owned-count'), ownedCount);
  setText($('owned-tab-count'), ownedCount);
  const filters = document.querySelectorAll('[data-filter]');
  for (let i = 0; i < filters.length; i++) {
    const active = filters[i].getAttribute('data-filter') === catalog.filter;
    const toggle = filters[i].classList.contains('nav-item') || filters[i].classList.contains('tab');
    toggleClass(filters[i], filters[i].classList.contains('nav-item') ? 'selected' : 'active', active);
    // The filter buttons of the sidebar and the toolbar say which of them is chosen.
    if (toggle) setAttr(filters[i], 'aria-pressed', active ? 'true' : 'false');
  }
}

function cardFor(product, key) {
  const existing = cards[key];
  if (existing) return existing;
  const id = product.id;
  // A card is named by its product, so that its buttons ("Instalar", "Comprar") say whose they are.
  const root = element('article', 'card');
  const media = element('div', 'card-media', root);
  media.setAttribute('role', 'button');
  media.tabIndex = 0;
  const image = element('img', '', media);
  // The badge lies over the picture but is no part of its button, whose name is "Detalhes de …".
  const badge = element('span', 'badge', root);
  const body = element('div', 'card-body', root);
  const heading = element('div', 'card-title', body);
  const name = element('h3', '', heading);
  name.id = 'card-name-' + key.replace(/[^A-Za-z0-9-]/g, '-');
  root.setAttribute('aria-labelledby', name.id);
  const version = element('span', 'version', heading);
  const description = element('p', 'card-description', body);
  const actions = element('div', 'card-actions', body);
  const primary = element('button', 'primary', actions);
  const backup = element('button', 'secondary', actions);
  const buy = element('button', 'primary', actions);
  const status = element('p', 'card-status', body);
  const bar = element('div', 'card-progress', body);
  const fill = element('span', '', bar);
  [primary, backup, buy].forEach(function (button) {
    button.type = 'button';
  });
  setText(backup, t('Instalar do Backup'));
  setText(buy, t('Comprar'));

  media.addEventListener('click', function () {
    openDetails(id);
  });
  media.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar') {
      event.preventDefault();
      openDetails(id);
    }
  });
  primary.addEventListener('click', function () {
    const current = productById(id);
    if (!current) return;
    // A library whose folder is gone is mended from its drawer, which offers the ways forward;
    // a job stopped partway is finished from the card itself.
    const f = facts(current);
    if (f.missing && !f.unfinished) openDetails(id);
    else startJob(cardCommand(current, f), id);
  });
  backup.addEventListener('click', function () {
    startJob('backup', id);
  });
  buy.addEventListener('click', function () {
    native('openPurchase', id);
  });

  const card = { root: root, media: media, image: image, badge: badge, name: name, version: version,
    description: description, primary: primary, backup: backup, buy: buy, status: status, bar: bar, fill: fill };
  cards[key] = card;
  return card;
}

// The picture of the product's card, which opens its drawer; null when the product has no card.
function cardPicture(id) {
  const card = cards[id + '#1'];
  return card ? card.media : null;
}

function cardCommand(product, f) {
  if (f.unfinished) return f.unfinished.command;
  if (f.pending) return 'configure';
  const kind = f.installed ? updateKind(product, f.releases) : '';
  return kind || 'install';
}

function cardLabel(product, f) {
  if (f.unfinished) return f.unfinished.texts.label;
  if (f.missing) return 'Instalada — não encontrada';
  if (f.pending) return 'Continuar instalação';
  if (f.installed) {
    const kind = updateKind(product, f.releases);
    if (kind === 'updateSamples') return 'Atualizar samples';
    return kind ? 'Atualizar' : 'Instalada';
  }
  return 'Instalar';
}

function cardStatus(product, f) {
  if (!f.owned) return 'Adquira para adicionar à sua biblioteca';
  const status = catalog.statuses[product.id];
  if (status) return null;
  if (f.unfinished) return f.unfinished.texts.status;
  if (f.pending) return 'Instalação incompleta — continue de onde parou';
  if (f.missing) return 'Pasta da biblioteca não encontrada';
  if (f.installed) {
    if (!f.releases) return 'Instalada · versão desconhecida. Use Reparar ou reinstalar para identificá-la.';
    return updateKind(product, f.releases) ? 'Atualização disponível' : '✓ Instalada neste computador';
  }
  return 'Pronto para instalar neste computador';
}

function updateCard(card, product) {
  const f = facts(product);
  const name = textOf(product.name);
  toggleClass(card.root, 'owned', f.owned);
  toggleClass(card.root, 'unowned', !f.owned);
  setAttr(card.image, 'src', imageOf(product));
  setAttr(card.image, 'alt', name);
  setAttr(card.media, 'aria-label', t('Detalhes de ') + name);
  setText(card.badge, t(f.owned ? '● NA SUA BIBLIOTECA' : 'DISPONÍVEL NA LOJA'));
  setText(card.name, name);
  setText(card.version, 'v' + textOf(product.version));
  setText(card.description, product.description ? product.description : t('Instrumento para Kontakt'));

  const locked = job.product !== null;
  show(card.primary, f.owned);
  show(card.backup, f.owned);
  show(card.buy, !f.owned);
  if (f.owned) {
    const label = cardLabel(product, f);
    const settled = f.installed && !f.pending && !f.unfinished && !updateKind(product, f.releases);
    setText(card.primary, t(label));
    toggleClass(card.primary, 'installed-label', settled && !f.missing);
    setDisabled(card.primary, locked || (settled && !f.missing));
    setDisabled(card.backup, locked || f.pending || f.installed || f.missing);
  }
  setDisabled(card.buy, locked);

  const status = catalog.statuses[product.id];
  const fixed = cardStatus(product, f);
  setText(card.status, fixed === null ? status.message : t(fixed));
  const barShown = job.product === product.id && !!status;
  show(card.bar, barShown);
  // The card of the running job is busy until its job ends.
  if (job.product === product.id) setAttr(card.root, 'aria-busy', 'true');
  else if (card.root.hasAttribute('aria-busy')) card.root.removeAttribute('aria-busy');
  if (barShown) {
    const width = Math.max(0, Math.min(100, number(status.percent))) + '%';
    if (card.fill.style.width !== width) card.fill.style.width = width;
  }
}

// ---- filters and search -----------------------------------------------------------------------

function applyFilter(value) {
  closeAccount();
  if (value !== undefined) catalog.filter = value;
  render();
  $('catalog-scroll').scrollTop = 0;
}

// The filter buttons of the sidebar and tabs, and the search field.
function installCatalogueHandlers() {
  document.addEventListener('click', function (event) {
    const target = event.target.closest ? event.target.closest('[data-filter]') : null;
    if (target) applyFilter(target.getAttribute('data-filter'));
  });
  on('search', 'input', function () {
    applyFilter();
  });
}
