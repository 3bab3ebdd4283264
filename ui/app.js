// The page application: catalogue, details drawer, transfer dock, the one dialog, sign-in and the
// account panel. It posts JSON commands with window.ipc.postMessage and learns every result from
// the events the native side hands to window.receive; it never waits for an answer.
'use strict';

// ---- page state -------------------------------------------------------------------------------
// Each object below belongs to one part of the page; a function that reads or changes it names it.

// The native side's last state document: whether an account is signed in, its address and id, its
// products, their installations and the catalogue. Every event that carries one replaces it whole.
let state = { authenticated: false, owned: [], installed: [] };

// The e-mail code step of a sign-in: the code the service sent (its address, when it expires and
// when another may be asked) and whether the step waits for its answer.
const verification = {
  challenge: null,
  busy: false
};

// The catalogue's cards: the filter of the sidebar and tabs, and the line each card shows about
// its last job (product id -> { percent, message }).
const catalog = {
  filter: 'all',
  statuses: {}
};

// The details drawer: the product it shows (null: closed) and the element that had the focus when
// it opened, which gets it back when it closes.
const details = {
  id: null,
  opener: null
};

// The one dialog.
const dialog = {
  // What its buttons do: the primary one, the cancel one; closeAction runs once when it closes.
  action: null,
  cancelAction: null,
  closeAction: null,
  // The element that had the focus when it opened; it gets it back when the dialog closes.
  opener: null,
  // Until this time (ms) clicks are swallowed: an event has just closed or replaced the dialog under
  // the user's pointer, and a click aimed at it must not land on what lay beneath.
  clickGuardUntil: 0,
  // How many times it has been given a content, to tell a replaced dialog from the same one.
  shows: 0,
  // Whether it reports the outcome of a finished job, which no later state makes untrue.
  reportsOutcome: false,
  // The last "Local da instalação" dialog, shown again when opening its folder fails.
  lastPaths: null
};

// The running job: the product it works on (null: no job runs), whether it is paused, and its last
// progress event, to redraw its statistics when it pauses.
const job = {
  product: null,
  // The action of the last library job this page started or learnt of: the dock offers the
  // discard choices only for installation jobs.
  action: null,
  paused: false,
  lastProgress: null
};

// The transfer dock: the timer that closes its notice, and how its height is measured where the
// browser cannot watch it.
const dock = {
  noticeTimer: null,
  measure: function () {}
};

// The account panel: whether a command of it waits for its answer (its buttons wait meanwhile),
// whether its recovery form asks for a first access, the profile's revision as loaded, and the
// element that had the focus when it opened.
const accountPanel = {
  pending: false,
  firstAccess: false,
  profileRevision: null,
  opener: null
};

// ---- the page's commands, as desktop/src/commands/commands.hpp declares them (checked by the build) ----
// The installation jobs: the dock offers to discard what they downloaded.
const INSTALLATION_JOBS = ['install', 'configure', 'update', 'updateSamples', 'repair', 'reinstall', 'backup'];
// The jobs on one library, the installation jobs among them.
const LIBRARY_JOBS = ['install', 'configure', 'update', 'updateSamples', 'repair', 'reinstall', 'backup', 'uninstall', 'relocate', 'clearReferences', 'discardInstallation'];
// The sign-in steps, the sign-out and what the main thread serves (the purchase link):
// their errors answer the form or the line where they were asked, never a running job's dock.
const ACCOUNT_STEPS = ['login', 'verify', 'resendCode', 'cancelVerification', 'logout', 'quit', 'openPurchase', 'pauseTransfer', 'resumeTransfer', 'cancelTransfer', 'confirmationReply'];
// The dock's title for a failed job and the line under it (null: the button that tries again).
const FAILURE = {
  install: ['Instalação não concluída', null],
  configure: ['Instalação não concluída', null],
  update: ['Instalação não concluída', null],
  updateSamples: ['Instalação não concluída', null],
  repair: ['Instalação não concluída', null],
  reinstall: ['Instalação não concluída', null],
  backup: ['Instalação não concluída', null],
  uninstall: ['Desinstalação não concluída', 'Tente desinstalar novamente pela página da biblioteca.'],
  relocate: ['Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.'],
  clearReferences: ['Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.'],
  discardInstallation: ['Instalação não concluída', null]
};
// ---- end of the page's commands ----
const NOTICE_MS = 6000;
const CLICK_GUARD_MS = 600;
const MIB = 1048576;

// ---- small helpers ----------------------------------------------------------------------------

function t(text) {
  return window.VTI18n ? window.VTI18n.t(text) : text;
}

function dynamic(text, error) {
  return window.VTI18n ? window.VTI18n.dynamic(text, error) : text;
}

function $(id) {
  return document.getElementById(id);
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

// Writes only on change, so that re-rendering leaves untouched nodes alone.
function setText(element, value) {
  const text = textOf(value);
  if (element.textContent !== text) element.textContent = text;
}

function setAttr(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function show(element, visible) {
  if (element.hidden === visible) element.hidden = !visible;
}

function setDisabled(element, disabled) {
  if (element.disabled !== disabled) element.disabled = disabled;
}

function toggleClass(element, name, on) {
  if (element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

function once(fn) {
  let done = false;
  return function (value) {
    if (done) return;
    done = true;
    fn(value);
  };
}

function number(value) {
  return typeof value === 'number' && isFinite(value) ? value : 0;
}

// A size or a rate: under a megabyte in whole kilobytes, else in megabytes with one decimal.
function megabytes(value) {
  const bytes = number(value);
  if (bytes < MIB) return Math.round(bytes / 1024) + ' KB';
  return (bytes / MIB).toFixed(1) + ' MB';
}

function list(name) {
  return Array.isArray(state[name]) ? state[name] : [];
}

function contains(name, id) {
  return list(name).indexOf(id) >= 0;
}

function productById(id) {
  if (!Array.isArray(products)) return null;
  for (let i = 0; i < products.length; i++) {
    if (products[i] && products[i].id === id) return products[i];
  }
  return null;
}

function productName(id) {
  const product = productById(id);
  return product && product.name !== undefined ? textOf(product.name) : t('Biblioteca');
}

function imageOf(product) {
  return product.image ? String(product.image) : 'assets/' + product.id + '.png';
}

// ---- sending commands -------------------------------------------------------------------------

function native(action, id, extra) {
  const command = { action: action, id: id || 0 };
  if (extra) {
    Object.keys(extra).forEach(function (key) {
      command[key] = extra[key];
    });
  }
  if (!window.ipc || typeof window.ipc.postMessage !== 'function') return;
  window.ipc.postMessage(JSON.stringify(command));
}

function startJob(action, id) {
  if (LIBRARY_JOBS.indexOf(action) >= 0) job.action = action;
  // What the status line said belonged to the job before.
  setText($('notice'), '');
  native(action, id);
}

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
    toggleClass(filters[i], filters[i].classList.contains('nav-item') ? 'selected' : 'active', active);
  }
}

function element(tag, className, parent) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (parent) parent.appendChild(node);
  return node;
}

function cardFor(product, key) {
  const existing = cards[key];
  if (existing) return existing;
  const id = product.id;
  const root = element('article', 'card');
  const media = element('div', 'card-media', root);
  media.setAttribute('role', 'button');
  media.tabIndex = 0;
  const image = element('img', '', media);
  const badge = element('span', 'badge', media);
  const body = element('div', 'card-body', root);
  const heading = element('div', 'card-title', body);
  const name = element('h3', '', heading);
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
  // A long name is cut on the card; the whole of it shows on hover.
  setAttr(card.name, 'title', name);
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

// ---- details drawer ---------------------------------------------------------------------------

function openDetails(id) {
  details.opener = document.activeElement;
  details.id = id;
  show($('details-notes-text'), false);
  refreshDetails();
  if (details.id !== null) $('details-close').focus();
}

function closeDetails() {
  const wasOpen = details.id !== null || !$('product-details').hidden;
  details.id = null;
  show($('product-details'), false);
  show($('details-shade'), false);
  if (wasOpen && details.opener && document.contains(details.opener)) details.opener.focus();
  details.opener = null;
}

function detailsPrimary(f) {
  if (!f.owned) return { label: 'Comprar', action: 'openPurchase' };
  if (f.unfinished) return { label: f.unfinished.texts.label, action: f.unfinished.command };
  if (f.missing) return { label: 'Instalar do zero', action: 'install' };
  if (f.pending) return { label: 'Continuar instalação', action: 'configure' };
  if (f.installed) return { label: 'Reparar ou reinstalar', action: 'repair' };
  return { label: 'Instalar', action: 'install' };
}

function refreshDetails() {
  if (state.authenticated !== true) {
    closeDetails();
    return;
  }
  if (details.id === null) return;
  const product = productById(details.id);
  if (!product) {
    closeDetails();
    return;
  }
  const f = facts(product);
  show($('product-details'), true);
  show($('details-shade'), true);
  const image = $('details-image');
  setAttr(image, 'src', imageOf(product));
  setAttr(image, 'alt', textOf(product.name));
  toggleClass(image, 'grey', !f.owned);
  setText($('details-name'), product.name);
  setText($('details-version'), t('VERSÃO ') + textOf(product.version));
  let status = 'Na sua biblioteca';
  if (!f.owned) status = t('Disponível na loja');
  else if (f.unfinished) status = t(f.unfinished.texts.details);
  else if (f.missing) status = missingText(product.id);
  else if (f.installed) status = t('Instalada neste computador');
  else status = t(status);
  setText($('details-status'), status);

  const primary = detailsPrimary(f);
  setText($('details-primary'), t(primary.label));
  const visible = {
    'details-cancel-install': f.owned && f.pending,
    // A removal under way is finished by the clearing alone.
    'details-relocate': f.owned && f.missing && !(f.unfinished && f.unfinished.command === 'clearReferences'),
    'details-clear': f.owned && f.missing,
    'details-update': f.owned && f.installed && partChanged(product, f.releases, 'instruments'),
    'details-update-samples': f.owned && f.installed && partChanged(product, f.releases, 'samples'),
    'details-paths': f.owned && f.installed,
    'details-uninstall': f.owned && f.installed
  };
  Object.keys(visible).forEach(function (id) {
    show($(id), visible[id]);
  });
  const buttons = $('product-details').querySelectorAll('.details-buttons button');
  for (let i = 0; i < buttons.length; i++) setDisabled(buttons[i], job.product !== null);
}

// Buttons of the drawer other than the primary one act only for owned products.
function detailsCommand(action) {
  const product = productById(details.id);
  if (product && contains('owned', product.id)) startJob(action, product.id);
}

function focusables(container) {
  return Array.prototype.filter.call(container.querySelectorAll('button, input'), function (control) {
    return !control.disabled && control.getClientRects().length > 0;
  });
}

// The Tab key, with or without Shift: some WebKit builds name Shift+Tab "Unidentified" and
// tell it only by its code.
function isTab(event) {
  return event.key === 'Tab' || event.code === 'Tab' || event.keyCode === 9;
}

// Tab and Shift-Tab cycle through the container's controls and never leave it.
function trapFocus(container, event) {
  const controls = focusables(container);
  const active = document.activeElement;
  if (!controls.length) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!container.contains(active)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

// ---- the dialog -------------------------------------------------------------------------------

function dialogOpen() {
  return !$('modal').hidden;
}

function removeNode(id) {
  const node = $(id);
  if (node && node.parentNode) node.parentNode.removeChild(node);
}

function showDialog(title, text, primaryLabel, action) {
  removeNode('choice-buttons');
  removeNode('uninstall-folder-option');
  const cancel = $('dialog-cancel');
  dialog.cancelAction = closeDialog;
  setText(cancel, t('Cancelar'));
  show(cancel, false);
  const confirm = $('confirm');
  confirm.disabled = false;
  setText(confirm, primaryLabel);
  setText($('dialog-title'), title);
  setText($('dialog-copy'), text);
  setText($('dialog-error'), '');
  dialog.action = action;
  dialog.shows++;
  dialog.reportsOutcome = false;
  if (!dialogOpen()) dialog.opener = document.activeElement;
  show($('modal'), true);
  confirm.focus();
}

function closeDialog() {
  const wasOpen = dialogOpen();
  show($('modal'), false);
  dialog.action = null;
  const action = dialog.closeAction;
  dialog.closeAction = null;
  if (action) action();
  if (wasOpen && !dialogOpen() && dialog.opener && document.contains(dialog.opener)) dialog.opener.focus();
  if (!dialogOpen()) dialog.opener = null;
}

// The layer that holds the keyboard: the dialog when it is open, else the account panel when it
// covers the sign-in screen, else nothing. Signed in, the sidebar stays usable beside the panel
// (its filters close it).
function focusLayer() {
  if (dialogOpen()) return $('modal');
  if (!$('account-panel').hidden && state.authenticated !== true) return $('account-panel');
  return null;
}

// While the dialog or the account panel is open nothing behind it may take the focus (and so a
// key press).
function keepFocusInLayer(event) {
  const layer = focusLayer();
  if (!layer || layer.contains(event.target)) return;
  const controls = focusables(layer);
  if (controls.length) controls[0].focus();
}

function swallowGuardedClick(event) {
  if (Date.now() >= dialog.clickGuardUntil) return;
  event.preventDefault();
  event.stopPropagation();
}

function onConfirmChoice(event) {
  const token = event.token;
  const reply = once(function (choice) {
    native('confirmationReply', 0, choice === undefined ? { token: token } : { token: token, choice: choice });
  });
  const buttons = Array.isArray(event.buttons) ? event.buttons : [];
  const first = buttons[0];
  showDialog(event.title, event.description, buttons.length ? t(first) : t('Continuar'), function () {
    reply(first);
    closeDialog();
  });
  if (buttons.length > 1) {
    const row = element('div', 'choice-buttons');
    row.id = 'choice-buttons';
    buttons.slice(1).forEach(function (entry) {
      const button = element('button', 'secondary', row);
      button.type = 'button';
      button.textContent = t(textOf(entry));
      button.addEventListener('click', function () {
        reply(entry);
        closeDialog();
      });
    });
    const confirm = $('confirm');
    confirm.parentNode.insertBefore(row, confirm.nextSibling);
  }
  dialog.closeAction = function () {
    reply('Cancelar');
  };
}

function onConfirmUninstall(event) {
  const token = event.token;
  const reply = once(function (confirmed) {
    const box = $('uninstall-move-folder');
    native('confirmationReply', 0, { token: token, confirmed: confirmed, moveToTrash: !!box && box.checked });
  });
  showDialog(event.title, event.description, t('Desinstalar'), function () {
    reply(true);
    closeDialog();
  });
  const row = element('label', 'uninstall-folder-option');
  row.id = 'uninstall-folder-option';
  const box = element('input', '', row);
  box.type = 'checkbox';
  box.id = 'uninstall-move-folder';
  box.checked = true;
  element('span', '', row).textContent = t('Mover pasta para a Lixeira');
  const copy = $('dialog-copy');
  copy.parentNode.insertBefore(row, copy.nextSibling);
  show($('dialog-cancel'), true);
  dialog.closeAction = function () {
    reply(false);
  };
  $('dialog-cancel').focus();
}

// The cancel dialog of an installation: "running" for the busy job, "pending" for an unfinished one.
function openCancelDialog(id, mode) {
  closeDetails();
  function choose(deleteDownloads) {
    closeDialog();
    if (mode === 'running') native('cancelTransfer', id, { discard: true, deleteDownloads: deleteDownloads });
    else {
      job.action = 'discardInstallation';
      native('discardInstallation', id, { deleteDownloads: deleteDownloads });
    }
  }
  showDialog(t('Cancelar instalação?'),
    t('Escolha se deseja excluir os downloads para liberar espaço ou mantê-los para retomar depois. Arquivos anteriores à instalação e arquivos modificados serão preservados. Sua compra continuará na conta.'),
    t('Cancelar e excluir downloads'), function () {
      choose(true);
    });
  // The focus comes back to the product's card when nothing else held it (a click on a button
  // does not move the focus in every WebKit).
  const card = cards[id + '#1'];
  if (card && (!dialog.opener || dialog.opener === document.body || !dialog.opener.getClientRects().length)) {
    dialog.opener = card.media;
  }
  const cancel = $('dialog-cancel');
  setText(cancel, t('Cancelar e manter downloads'));
  show(cancel, true);
  dialog.cancelAction = function () {
    choose(false);
  };
}

function cancelRunningJob() {
  if (job.product === null) return;
  if (INSTALLATION_JOBS.indexOf(job.action) >= 0) openCancelDialog(job.product, 'running');
  else native('cancelTransfer', job.product);
}

// ---- the transfer dock ------------------------------------------------------------------------

function setDockVisible(visible) {
  show($('transfer-panel'), visible);
  toggleClass(document.body, 'has-transfer', visible);
  if (visible) dock.measure();
  else setFailedLook(false);
}

// A failed job's dock: its message wraps in full and the dismiss button closes the dock.
function setFailedLook(failed) {
  const panel = $('transfer-panel');
  toggleClass(panel, 'failed', failed);
  if (!panel.classList.contains('notification')) show($('dismiss-transfer-notice'), failed);
}

function dismissDock() {
  if ($('transfer-panel').classList.contains('notification')) closeNotice();
  else setDockVisible(false);
}

function setJobControls(visible) {
  show($('pause-transfer'), visible);
  show($('cancel-transfer'), visible);
}

function setPausedLook(paused) {
  toggleClass($('transfer-panel'), 'paused', paused);
}

function remaining(eta) {
  if (eta === undefined || eta === null) return t('Calculando tempo…');
  if (number(eta) < 60) return t('menos de 1 min restante');
  return Math.ceil(number(eta) / 60) + t(' min restantes');
}

// How the last step of each kind of installation reads.
const FINISHING = { update: 'Concluindo a atualização…', updateSamples: 'Concluindo a atualização…',
  repair: 'Concluindo o reparo…', backup: 'Concluindo a instalação do backup…' };

function finishing(action) {
  if (INSTALLATION_JOBS.indexOf(action) < 0) return '';
  return t(FINISHING[action] || 'Concluindo a instalação…');
}

// The statistics line of a progress event; a paused or just resumed job shows no speed and no time
// remaining until a fresh progress event measures them again. A step that moves no bytes (an
// uninstallation, a relocation, a job waiting for an answer) shows no transfer figures.
function statistics(event, withoutRate) {
  const percent = number(event.percent);
  switch (event.phase) {
    case 'registration':
      return finishing(job.action);
    case 'resave':
      return t('Indexando · ') + percent + '%';
    case 'prepare':
      return t('Solicitando a lista de arquivos ao servidor…');
    case 'verify-cache':
      return t('Verificando downloads · ') + megabytes(event.bytes) + ' / ' + megabytes(event.total);
    default:
      if (!(number(event.total) > 0)) return percent > 0 ? percent + '%' : '';
      if (withoutRate) return percent + '% · ' + megabytes(event.bytes) + ' / ' + megabytes(event.total);
      // Before its first block a download has no speed to show.
      if (!(number(event.speed) > 0)) {
        return percent + '% · ' + megabytes(event.bytes) + ' / ' + megabytes(event.total) + ' · ' + t('Calculando tempo…');
      }
      return percent + '% · ' + megabytes(event.bytes) + ' / ' + megabytes(event.total) + ' · ' +
        megabytes(event.speed) + '/s · ' + remaining(event.eta);
  }
}

function updateDock(event) {
  const percent = number(event.percent);
  job.lastProgress = event;
  setFailedLook(false);
  setDockVisible(true);
  setJobControls(!(percent >= 100 && event.phase !== 'scan' && event.phase !== 'resave'));
  if (event.percent === 0) {
    job.paused = false;
    setText($('pause-transfer'), t('Pausar'));
    setPausedLook(false);
  }
  setText($('transfer-title'), productName(event.id) + ' · ' + textOf(event.message));
  setText($('transfer-file'), event.file || event.destination || '');
  const bar = $('transfer-progress');
  if (bar.value !== percent) bar.value = percent;
  setText($('transfer-stats'), statistics(event, job.paused));
  dock.measure();
}

function closeNotice() {
  const panel = $('transfer-panel');
  if (!panel.classList.contains('notification')) return;
  clearTimeout(dock.noticeTimer);
  dock.noticeTimer = null;
  panel.classList.remove('notification');
  show($('dismiss-transfer-notice'), false);
  setDockVisible(false);
}

function showUninstallNotice(id) {
  const panel = $('transfer-panel');
  setFailedLook(false);
  clearTimeout(dock.noticeTimer);
  dock.noticeTimer = null;
  panel.classList.remove('notification');
  setText($('notice'), '');
  const product = productById(id);
  setText($('transfer-title'), (product ? textOf(product.name) + ' · ' : '') + t('Biblioteca desinstalada com sucesso'));
  setText($('transfer-file'), t('Sua compra continua disponível na conta.'));
  setPausedLook(false);
  panel.classList.add('notification');
  setJobControls(false);
  show($('dismiss-transfer-notice'), true);
  setDockVisible(true);
  dock.noticeTimer = setTimeout(closeNotice, NOTICE_MS);
}

function trackDockHeight() {
  const panel = $('transfer-panel');
  function write(height) {
    document.body.style.setProperty('--transfer-height', Math.round(height) + 'px');
  }
  if (typeof window.ResizeObserver === 'function') {
    new window.ResizeObserver(function () {
      if (!panel.hidden) write(panel.offsetHeight);
    }).observe(panel);
    return;
  }
  dock.measure = function () {
    if (!panel.hidden) write(panel.offsetHeight);
  };
  window.addEventListener('resize', dock.measure);
}

// ---- job events -------------------------------------------------------------------------------

// The status line of the catalogue, scrolled into view so that a message is read in full.
function setNotice(text) {
  const notice = $('notice');
  setText(notice, text);
  if (notice.textContent !== '' && notice.scrollIntoView && notice.getClientRects().length) {
    notice.scrollIntoView({ block: 'nearest' });
  }
}

function takeState(next) {
  if (!next || typeof next !== 'object') return;
  state = next;
  if (Array.isArray(state.catalog)) products = state.catalog;
}

// The check of a file that has just been downloaded is part of its download: the dock keeps the
// download's line (its speed, its time remaining, its bar) until files that were already on disk
// are checked.
function checksJustDownloaded(event) {
  const last = job.lastProgress;
  return event.phase === 'verify-cache' && last !== null && last.id === event.id &&
    (last.phase === 'download' || last.phase === 'retry-download') && last.file === event.file;
}

function onProgress(event) {
  if (checksJustDownloaded(event)) return;
  // A page loaded while a job runs learns which job it is from its first progress.
  if (LIBRARY_JOBS.indexOf(event.operation) >= 0) job.action = event.operation;
  closeDetails();
  updateDock(event);
  if (event.phase === 'cleanup') setJobControls(false);
  job.product = event.id;
  refreshDetails();
  catalog.statuses[event.id] = { percent: event.percent, message: job.paused ? t('Pausado') : event.message };
  render();
}

function onDone(event) {
  setJobControls(false);
  job.product = null;
  takeState(event.state);
  refreshDetails();
  const message = event.updated ? '✓ Biblioteca atualizada' : event.repair ? '✓ Biblioteca verificada' : '✓ Biblioteca instalada';
  catalog.statuses[event.id] = { percent: 100, message: t(message) };
  render();
  setText($('notice'), '');
  closeDetails();
  const title = event.updated ? 'Atualização concluída com sucesso!'
    : event.repair ? 'Biblioteca verificada com sucesso!' : 'Instalação concluída com sucesso!';
  let text = productName(event.id) + t('\n\nLocal da instalação:\n') + (event.destination ? textOf(event.destination) : t('Local não informado.'));
  if (Array.isArray(event.kontaktReindex) && event.kontaktReindex.length) {
    text += t('\n\nAo abrir o Kontakt ') + event.kontaktReindex.join(t(' e ')) +
      t(', aguarde a atualização da lista de bibliotecas. Ela pode levar alguns minutos.');
  }
  showDialog(t(title), text, t('Fechar'), closeDialog);
  dialog.reportsOutcome = true;
  dialog.closeAction = function () {
    setDockVisible(false);
    setText($('transfer-file'), '');
    setText($('transfer-stats'), '');
  };
}

// The label of the button that runs a failed installation job again, as the product shows it
// after the failure.
function retryLabel(id, operation) {
  const product = productById(id);
  const f = product ? facts(product) : null;
  if (f && f.pending) return 'Continuar instalação';
  if (operation === 'backup') return 'Instalar do Backup';
  if (operation === 'update') return 'Atualizar';
  if (operation === 'updateSamples') return 'Atualizar samples';
  if (operation === 'repair' || operation === 'reinstall') return 'Reparar ou reinstalar';
  if (operation === 'configure') return 'Continuar instalação';
  if (f && f.missing) return 'Instalar do zero';
  return 'Instalar';
}

// Shows an error where the user is looking: in the open dialog, else in the status line.
function showError(message) {
  if (dialogOpen()) setText($('dialog-error'), message);
  else if (state.authenticated === true) setNotice(message);
}

// A refused sign-in step, "Sair da conta" or the purchase link answers its own form or the status
// line; a job that runs meanwhile keeps its dock.
function onAccountStepError(message) {
  setVerificationBusy(false);
  setText($('code-error'), message);
  setSignInWaiting(false);
  setText($('auth-error'), message);
  showError(message);
}

// The job a failure in the dock concerns: the one it names, else the one the dock shows (which
// this page started or learnt of from its progress), else an installation.
function failedJob(operation) {
  if (LIBRARY_JOBS.indexOf(operation) >= 0) return operation;
  return LIBRARY_JOBS.indexOf(job.action) >= 0 ? job.action : 'install';
}

function onError(event) {
  const message = textOf(event.message);
  $('confirm').disabled = false;
  if (ACCOUNT_STEPS.indexOf(event.operation) >= 0) {
    onAccountStepError(message);
    return;
  }
  // The state event sent before a failed "Abrir pasta" closed its dialog; it comes back with the
  // failure, over the drawer the user opened it from.
  if (event.operation === 'openPath' && dialog.lastPaths && !dialogOpen()) {
    showDialog(t('Local da instalação'), dialog.lastPaths.path, t('Fechar'), closeDialog);
  }
  if (job.product !== null || !$('transfer-panel').hidden) {
    const id = job.product !== null ? job.product : job.lastProgress ? job.lastProgress.id : null;
    const operation = typeof event.operation === 'string' ? event.operation : job.action;
    // A failure that names no job (the controller gone, a job interrupted) is the shown job's.
    const failure = FAILURE[failedJob(event.operation)];
    if (job.product !== null) catalog.statuses[job.product] = { percent: 0, message: t(failure[0]) };
    setText($('transfer-title'), t(failure[0]));
    setText($('transfer-file'), message);
    setText($('transfer-stats'), t(failure[1] || 'Use ' + retryLabel(id, operation) + ' para tentar novamente.'));
    $('transfer-progress').value = 0;
    setPausedLook(false);
    setFailedLook(true);
    job.lastProgress = null;
  }
  setJobControls(false);
  setVerificationBusy(false);
  setText($('code-error'), message);
  job.product = null;
  setSignInWaiting(false);
  setText($('auth-error'), message);
  // A job that ends in a plain error (the controller stopped, say) still frees the account panel.
  if (accountPanel.pending) {
    accountPanel.pending = false;
    setAccountButtons(false);
    setText($('account-error'), message);
  }
  showError(message);
  render();
}

function onCancelled() {
  job.product = null;
  setDockVisible(false);
  render();
}

function onInstallationDiscarded(event) {
  delete catalog.statuses[event.id];
  job.product = null;
  closeDetails();
  setDockVisible(false);
  setNotice(t(event.downloadsDeleted === true ? 'Instalação cancelada. Downloads excluídos.'
    : 'Instalação cancelada. Downloads mantidos para retomar depois.'));
  render();
}

function onUninstalled(event) {
  delete catalog.statuses[event.id];
  job.product = null;
  render();
  refreshDetails();
  showUninstallNotice(event.id);
}

function onReferenceUpdated(event) {
  job.product = null;
  takeState(event.state);
  delete catalog.statuses[event.id];
  setDockVisible(false);
  setText($('notice'), '');
  closeDetails();
  render();
  showDialog(t(job.action === 'clearReferences' ? 'Referências removidas' : 'Biblioteca atualizada'), event.message, t('Fechar'), closeDialog);
  dialog.reportsOutcome = true;
}

function onPaths(event) {
  const id = event.id;
  dialog.lastPaths = { id: id, path: event.path };
  showDialog(t('Local da instalação'), event.path, t('Abrir pasta'), function () {
    native('openPath', id);
  });
}

function onPaused(event) {
  job.paused = event.paused === true;
  setText($('pause-transfer'), t(job.paused ? 'Continuar' : 'Pausar'));
  setPausedLook(job.paused);
  // The card of the job reads what the dock reads.
  if (job.product !== null && catalog.statuses[job.product]) {
    catalog.statuses[job.product].message = job.paused ? t('Pausado') : job.lastProgress && job.lastProgress.id === job.product ? job.lastProgress.message : catalog.statuses[job.product].message;
    render();
  }
  // The speed and the time remaining measured before the pause no longer hold.
  if (job.product !== null && job.lastProgress) setText($('transfer-stats'), statistics(job.lastProgress, true));
}

function onState(event) {
  endVerification();
  takeState(event.state);
  job.product = null;
  catalog.statuses = {};
  refreshDetails();
  resetSignInForm();
  // A question, the cancel dialog or a location may no longer hold in the new state (a question
  // still open is answered "Cancelar"); a finished job's outcome stays until the user closes it
  // or the account signs out.
  if (!dialog.reportsOutcome || state.authenticated !== true) closeDialog();
  render();
  if (state.authenticated !== true) {
    accountPanel.pending = false;
    setAccountButtons(false);
    hideAccountPanel();
    setDockVisible(false);
    // What the status line said belonged to the account that signed out.
    setText($('notice'), '');
    $('auth-email').focus();
  }
}

// ---- sign-in and verification -----------------------------------------------------------------

function setSignInWaiting(waiting) {
  setDisabled($('auth-submit'), waiting);
  setDisabled($('auth-toggle'), waiting);
  setText($('auth-submit'), t(waiting ? 'Aguarde…' : 'Entrar'));
}

function resetSignInForm() {
  setSignInWaiting(false);
  $('auth-password').value = '';
  setText($('auth-error'), '');
}

function setVerificationBusy(waiting) {
  verification.busy = waiting;
  setDisabled($('code-submit'), waiting);
  setDisabled($('cancel-code'), waiting);
  setText($('code-submit'), t(waiting ? 'Aguarde…' : 'Confirmar e entrar'));
  updateClock();
}

function updateClock() {
  if (!verification.challenge) return;
  const now = Date.now() / 1000;
  const left = Math.max(0, Math.ceil(number(verification.challenge.expires) - now));
  setText($('code-clock'), left === 0 ? t('Código expirado. Solicite um novo.')
    : t('Código válido por ') + Math.floor(left / 60) + ':' + ('0' + (left % 60)).slice(-2));
  const delay = Math.max(0, Math.ceil(number(verification.challenge.resendAt) - now));
  const resend = $('resend-code');
  setText(resend, delay > 0 ? t('Reenviar em ') + delay + 's' : t('Reenviar código'));
  setDisabled(resend, verification.busy || delay > 0);
}

function onVerification(event) {
  verification.challenge = event.challenge && typeof event.challenge === 'object' ? event.challenge : {};
  setSignInWaiting(false);
  document.body.classList.add('verifying');
  show($('verification'), true);
  setText($('auth-title'), t('Confirme seu e-mail.'));
  setText($('auth-copy'), t('Enviamos um código para ') + textOf(verification.challenge.email) + t('. Confira sua caixa de entrada e o spam.'));
  $('auth-password').value = '';
  $('verification-code').value = '';
  setText($('code-error'), '');
  setVerificationBusy(false);
  $('verification-code').focus();
}

function endVerification() {
  verification.challenge = null;
  setVerificationBusy(false);
  document.body.classList.remove('verifying');
  show($('verification'), false);
  $('verification-code').value = '';
  setText($('code-error'), '');
  setText($('auth-title'), t('Acesse sua conta.'));
  setText($('auth-copy'), t('Entre com sua conta.'));
}

// ---- account panel ----------------------------------------------------------------------------

const ACCOUNT_FORMS = {
  profile: 'account-profile-form',
  email: 'account-email-form',
  code: 'account-code-form',
  password: 'account-password-form',
  recovery: 'account-recovery-form'
};

function accountButtons() {
  return $('account-panel').querySelectorAll('button');
}

function setAccountButtons(disabled) {
  const buttons = accountButtons();
  for (let i = 0; i < buttons.length; i++) buttons[i].disabled = disabled;
}

function clearAccountFields() {
  const fields = $('account-panel').querySelectorAll('input');
  for (let i = 0; i < fields.length; i++) {
    fields[i].value = '';
    fields[i].readOnly = false;
    fields[i].removeAttribute('aria-readonly');
  }
}

function showStage(stage) {
  toggleClass($('account-profile-tab'), 'active', stage === 'profile');
  toggleClass($('account-email-tab'), 'active', stage === 'email' || stage === 'code');
  toggleClass($('account-password-tab'), 'active', stage === 'password');
  Object.keys(ACCOUNT_FORMS).forEach(function (name) {
    show($(ACCOUNT_FORMS[name]), name === stage);
  });
}

function openAccount(stage) {
  accountPanel.firstAccess = stage === 'firstAccess';
  if (accountPanel.firstAccess) stage = 'recovery';
  setText($('recovery-title'), t(accountPanel.firstAccess ? 'Primeiro acesso' : 'Esqueci a senha'));
  setText($('recovery-copy'), t(accountPanel.firstAccess
    ? 'Informe o e-mail cadastrado pela nossa equipe. Você receberá um link para criar sua senha no navegador.'
    : 'Informe o e-mail cadastrado para solicitar um link de recuperação.'));
  setText($('recovery-submit'), t(accountPanel.firstAccess ? 'Enviar link para criar senha' : 'Solicitar link de recuperação'));
  if (job.product !== null) {
    setNotice(t('Aguarde a transferência terminar.'));
    return;
  }
  const panel = $('account-panel');
  if (panel.hidden) accountPanel.opener = document.activeElement;
  closeDetails();
  clearAccountFields();
  show(panel, true);
  document.body.classList.add('account-view');
  setBehindPanel(true);
  $('account-back').focus();
  setText($('account-title'), t(accountPanel.firstAccess ? 'Primeiro acesso' : stage === 'recovery' ? 'Recuperar acesso' : 'Editar conta'));
  setText($('account-current'), state.email);
  setText($('account-error'), '');
  setText($('account-message'), '');
  show($('account-tabs'), state.authenticated === true);
  showStage(stage);
  $('recovery-email').value = state.email ? String(state.email) : $('auth-email').value;
  if (stage === 'profile') {
    accountPanel.profileRevision = null;
    sendAccount('accountProfileLoad');
  }
}

// What the account panel covers is hidden from assistive technology; the sign-in screen behind it
// takes no focus, no click and no key while the panel shows.
function setBehindPanel(covered) {
  ['#auth', '.workspace'].forEach(function (selector) {
    const node = document.querySelector(selector);
    if (covered) setAttr(node, 'aria-hidden', 'true');
    else node.removeAttribute('aria-hidden');
  });
  $('auth').inert = covered;
}

function hideAccountPanel() {
  show($('account-panel'), false);
  document.body.classList.remove('account-view');
  setBehindPanel(false);
  clearAccountFields();
}

function closeAccount() {
  if (accountPanel.pending || $('account-panel').hidden) return;
  hideAccountPanel();
  if (accountPanel.opener && document.contains(accountPanel.opener)) accountPanel.opener.focus();
  accountPanel.opener = null;
}

function sendAccount(action, fields) {
  if (accountPanel.pending) return;
  setText($('account-error'), '');
  accountPanel.pending = true;
  setAccountButtons(true);
  native(action, 0, fields);
}

function accountError(text) {
  setText($('account-error'), t(text));
}

function formatBirthDigits(value) {
  const digits = value.replace(/\D/g, '').slice(0, 8);
  let text = digits.slice(0, 2);
  if (digits.length > 2) text += '/' + digits.slice(2, 4);
  if (digits.length > 4) text += '/' + digits.slice(4);
  return text;
}

// DD/MM/YYYY -> YYYY-MM-DD; returns { value } or { error }.
function convertBirth(text) {
  const trimmed = text.trim();
  if (trimmed === '') return { value: '' };
  const match = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(trimmed);
  if (!match) return { error: 'Informe a data de nascimento no formato DD/MM/AAAA.' };
  const day = Number(match[1]);
  const month = Number(match[2]);
  const year = Number(match[3]);
  const date = new Date(2000, 0, 1);
  date.setFullYear(year, month - 1, day);
  date.setHours(0, 0, 0, 0);
  const exists = date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day;
  if (!exists || year < 1900 || date.getTime() > Date.now()) {
    return { error: 'Informe uma data de nascimento válida, que não esteja no futuro.' };
  }
  return { value: match[3] + '-' + match[2] + '-' + match[1] };
}

function formatCpf(cpf) {
  if (/^\d{11}$/.test(cpf)) return cpf.slice(0, 3) + '.' + cpf.slice(3, 6) + '.' + cpf.slice(6, 9) + '-' + cpf.slice(9);
  return cpf;
}

function setReadOnly(field, readOnly) {
  field.readOnly = readOnly;
  if (readOnly) field.setAttribute('aria-readonly', 'true');
  else field.removeAttribute('aria-readonly');
}

function fillProfile(profile, saved) {
  const data = profile && typeof profile === 'object' ? profile : {};
  accountPanel.profileRevision = data.revision === undefined ? null : data.revision;
  $('profile-name').value = textOf(data.name);
  const cpf = textOf(data.cpf);
  $('profile-cpf').value = formatCpf(cpf);
  const birth = textOf(data.birth_date);
  const parts = /^(\d{4})-(\d{2})-(\d{2})$/.exec(birth);
  $('profile-birth').value = parts ? parts[3] + '/' + parts[2] + '/' + parts[1] : birth;
  setReadOnly($('profile-cpf'), cpf !== '');
  setReadOnly($('profile-birth'), birth !== '');
  setText($('account-message'), saved ? t('Seus dados foram atualizados.') : '');
}

function onAccountResult(event) {
  accountPanel.pending = false;
  setAccountButtons(false);
  // Disabling the buttons took the focus away; give it back to the panel.
  if (!$('account-panel').hidden && (document.activeElement === document.body || !document.activeElement)) {
    $('account-back').focus();
  }
  switch (event.step) {
    case 'profileLoaded':
    case 'profileSaved':
      fillProfile(event.profile, event.step === 'profileSaved');
      break;
    case 'error':
      setText($('account-error'), event.message);
      break;
    case 'complete':
      show($('account-panel'), true);
      document.body.classList.add('account-view');
      setBehindPanel(true);
      showStage('complete');
      show($('account-tabs'), false);
      clearAccountFields();
      setText($('account-title'), t('Conta atualizada'));
      setText($('account-current'), '');
      setText($('account-message'), t('Alteração concluída. Faça login novamente com seus dados atualizados. Seus produtos e instalações foram preservados.'));
      setText($('account-error'), '');
      break;
    case 'emailCode':
      $('email-password').value = '';
      showStage('code');
      setText($('account-message'), t('Confirme o código do novo e-mail. O endereço atual continua válido até a confirmação.'));
      break;
    case 'resetLink':
      showStage('waiting');
      setText($('account-message'), t('Se a conta estiver habilitada para esta solicitação, enviaremos um link para definir sua senha no navegador. Confira sua caixa de entrada e o spam. Depois, volte ao app para entrar.'));
      break;
  }
}

function submitProfile() {
  if (accountPanel.pending) return;
  if (accountPanel.profileRevision === null) {
    accountError('Reabra Editar conta para carregar seus dados.');
    return;
  }
  const birth = convertBirth($('profile-birth').value);
  if (birth.error) {
    accountError(birth.error);
    return;
  }
  sendAccount('accountProfileSave', {
    name: $('profile-name').value.trim(),
    birth_date: birth.value,
    cpf: $('profile-cpf').value,
    revision: accountPanel.profileRevision
  });
}

function submitPassword() {
  if (accountPanel.pending) return;
  const next = $('password-new').value;
  const confirmation = $('password-confirm').value;
  if (next !== confirmation) {
    accountError('A nova senha e a confirmação precisam ser iguais.');
    return;
  }
  sendAccount('accountPassword', { password: $('password-current').value, newPassword: next, confirmation: confirmation });
}

// ---- events from the native side --------------------------------------------------------------

function translateFields(event) {
  const errorText = event.type === 'error' || (event.type === 'accountResult' && event.step === 'error');
  ['message', 'title', 'description'].forEach(function (field) {
    if (typeof event[field] === 'string') event[field] = dynamic(event[field], field === 'message' && errorText);
  });
}

const DIALOG_EVENTS = { confirmChoice: onConfirmChoice, confirmUninstall: onConfirmUninstall,
  referenceUpdated: onReferenceUpdated, paths: onPaths };
const NOTICE_CLOSERS = ['progress', 'done', 'error', 'state', 'installationDiscarded', 'cancelled'];
const OWN_EVENTS = { installationDiscarded: onInstallationDiscarded, accountResult: onAccountResult,
  uninstalled: onUninstalled, paused: onPaused, verification: onVerification };
const JOB_EVENTS = { state: onState, progress: onProgress, done: onDone, error: onError, cancelled: onCancelled };

function handleEvent(event) {
  const type = event.type;
  translateFields(event);
  if (DIALOG_EVENTS.hasOwnProperty(type)) {
    DIALOG_EVENTS[type](event);
    return;
  }
  if (NOTICE_CLOSERS.indexOf(type) >= 0) closeNotice();
  if (OWN_EVENTS.hasOwnProperty(type)) {
    OWN_EVENTS[type](event);
    return;
  }
  if (JOB_EVENTS.hasOwnProperty(type)) JOB_EVENTS[type](event);
}

window.receive = function (event) {
  if (!event || typeof event !== 'object') return;
  const open = dialogOpen();
  const shows = dialog.shows;
  handleEvent(event);
  if (open && (!dialogOpen() || dialog.shows !== shows)) dialog.clickGuardUntil = Date.now() + CLICK_GUARD_MS;
};

// ---- start ------------------------------------------------------------------------------------

function probeFlexGap() {
  const probe = element('div', 'flex-gap-probe');
  probe.style.cssText = 'display:flex;flex-direction:column;row-gap:1px;position:absolute;visibility:hidden;padding:0;border:0';
  element('div', '', probe);
  element('div', '', probe);
  document.body.appendChild(probe);
  if (probe.scrollHeight !== 1) document.documentElement.classList.add('legacy-flex-gap');
  probe.parentNode.removeChild(probe);
}

function on(id, type, handler) {
  $(id).addEventListener(type, handler);
}

function onSubmit(id, handler) {
  on(id, 'submit', function (event) {
    event.preventDefault();
    handler();
  });
}

function installHandlers() {
  document.addEventListener('click', function (event) {
    const target = event.target.closest ? event.target.closest('[data-filter]') : null;
    if (target) applyFilter(target.getAttribute('data-filter'));
  });
  on('search', 'input', function () {
    applyFilter();
  });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' || event.key === 'Esc') {
      const wasOpen = dialogOpen();
      closeDialog();
      if (wasOpen) return;
      if (details.id !== null) closeDetails();
      else if (!$('account-panel').hidden) closeAccount();
    } else if (isTab(event) && focusLayer()) {
      trapFocus(focusLayer(), event);
    } else if (isTab(event) && details.id !== null) {
      trapFocus($('product-details'), event);
    }
  });
  document.addEventListener('focusin', keepFocusInLayer);
  window.addEventListener('click', swallowGuardedClick, true);

  // dialog
  on('close', 'click', closeDialog);
  on('confirm', 'click', function () {
    if (dialog.action) dialog.action();
  });
  on('dialog-cancel', 'click', function () {
    if (dialog.cancelAction) dialog.cancelAction();
  });

  // drawer
  on('details-close', 'click', closeDetails);
  on('details-shade', 'click', closeDetails);
  on('details-primary', 'click', function () {
    const product = productById(details.id);
    if (!product) return;
    const primary = detailsPrimary(facts(product));
    if (primary.action === 'openPurchase') native('openPurchase', product.id);
    else startJob(primary.action, product.id);
  });
  on('details-cancel-install', 'click', function () {
    const product = productById(details.id);
    if (product && contains('owned', product.id)) openCancelDialog(product.id, 'pending');
  });
  [['details-relocate', 'relocate'], ['details-clear', 'clearReferences'], ['details-update', 'update'],
    ['details-update-samples', 'updateSamples'], ['details-paths', 'paths'], ['details-uninstall', 'uninstall']]
    .forEach(function (pair) {
      on(pair[0], 'click', function () {
        detailsCommand(pair[1]);
      });
    });
  on('details-notes', 'click', function () {
    const notes = $('details-notes-text');
    show(notes, notes.hidden);
  });

  // dock
  on('pause-transfer', 'click', function () {
    native(job.paused ? 'resumeTransfer' : 'pauseTransfer');
  });
  on('cancel-transfer', 'click', cancelRunningJob);
  on('dismiss-transfer-notice', 'click', dismissDock);

  // sign-in and verification
  onSubmit('auth-form', function () {
    setText($('auth-error'), '');
    setSignInWaiting(true);
    native('login', 0, { email: $('auth-email').value, password: $('auth-password').value, remember: $('auth-remember').checked });
  });
  onSubmit('code-form', function () {
    setText($('code-error'), '');
    setVerificationBusy(true);
    native('verify', 0, { code: $('verification-code').value });
  });
  on('resend-code', 'click', function () {
    setVerificationBusy(true);
    native('resendCode');
  });
  on('cancel-code', 'click', function () {
    setVerificationBusy(true);
    native('cancelVerification');
  });
  on('forgot-password', 'click', function () {
    openAccount('recovery');
  });
  on('auth-toggle', 'click', function () {
    openAccount('firstAccess');
  });
  on('logout', 'click', function () {
    native('logout');
  });

  // account panel
  on('edit-account', 'click', function () {
    openAccount('profile');
  });
  on('account-profile-tab', 'click', function () {
    openAccount('profile');
  });
  on('account-email-tab', 'click', function () {
    openAccount('email');
  });
  on('account-password-tab', 'click', function () {
    openAccount('password');
  });
  on('account-forgot', 'click', function () {
    openAccount('recovery');
  });
  on('account-back', 'click', closeAccount);
  on('profile-birth', 'input', function () {
    const field = $('profile-birth');
    const formatted = formatBirthDigits(field.value);
    if (field.value !== formatted) field.value = formatted;
  });
  onSubmit('account-profile-form', submitProfile);
  onSubmit('account-email-form', function () {
    sendAccount('accountEmailRequest', { email: $('email-new').value, password: $('email-password').value });
  });
  onSubmit('account-code-form', function () {
    sendAccount('accountEmailConfirm', { code: $('email-code').value });
  });
  onSubmit('account-password-form', submitPassword);
  onSubmit('account-recovery-form', function () {
    sendAccount(accountPanel.firstAccess ? 'accountFirstAccess' : 'accountResetRequest', { email: $('recovery-email').value });
  });
}

probeFlexGap();
installHandlers();
setInterval(updateClock, 1000);
trackDockHeight();
$('transfer-stats').setAttribute('data-paused-prefix', t('PAUSADO · '));
render();
native('state');
// A library folder may have been moved while the window was in the background.
window.addEventListener('focus', function () {
  native('refreshState');
});
