// The details drawer of one product, opened from its card's picture.
'use strict';

// The details drawer: the product it shows (null: closed) and the element that had the focus when
// it opened, which gets it back when it closes.
const details = {
  detailID: null,
  detailFocus: null
};

function openDetails(id) {
  details.detailFocus = document.activeElement;
  details.detailID = id;
  show($('details-notes-text'), false);
  refreshDetails();
  if (details.detailID !== null) $('details-close').focus();
}

function closeDetails() {
  const wasOpen = details.detailID !== null || !$('product-details').hidden;
  const id = details.detailID;
  details.detailID = null;
  show($('product-details'), false);
  show($('details-shade'), false);
  if (wasOpen) focusFirstReachable([details.detailFocus, cardPicture(id)]);
  details.detailFocus = null;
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
  if (details.detailID === null) return;
  const product = productById(details.detailID);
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
  const product = productById(details.detailID);
  if (product && contains('owned', product.id)) startJob(action, product.id);
}


function installDrawerHandlers() {
  on('details-close', 'click', closeDetails);
  on('details-shade', 'click', closeDetails);
  on('details-primary', 'click', function () {
    const product = productById(details.detailID);
    if (!product) return;
    const primary = detailsPrimary(facts(product));
    if (primary.action === 'openPurchase') native('openPurchase', product.id);
    else startJob(primary.action, product.id);
  });
  on('details-cancel-install', 'click', function () {
    const product = productById(details.detailID);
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
}
