// The one dialog: the questions of the native side, the outcome of a finished job, an
// installation's location and the cancel dialog of an installation.
'use strict';

// The one dialog.
const dialog = {
  // What its buttons do: the primary one, the cancel one; dialogCloseAction runs once when it
  // closes.
  dialogAction: null,
  cancelAction: null,
  dialogCloseAction: null,
  // The element that had the focus when it opened and the product the dialog concerns: the first
  // of them that the keyboard can reach gets the focus when the dialog closes.
  opener: null,
  product: null,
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

const CLICK_GUARD_MS = 600;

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
  dialog.dialogAction = action;
  dialog.shows++;
  dialog.reportsOutcome = false;
  if (!dialogOpen()) dialog.opener = document.activeElement;
  // A question of the native side concerns the running job's product.
  dialog.product = job.product;
  show($('modal'), true);
  confirm.focus();
}

function closeDialog() {
  const wasOpen = dialogOpen();
  show($('modal'), false);
  dialog.dialogAction = null;
  const action = dialog.dialogCloseAction;
  dialog.dialogCloseAction = null;
  if (action) action();
  if (wasOpen && !dialogOpen()) focusFirstReachable([dialog.opener, cardPicture(dialog.product)]);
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
  // Each button is {id, label}: the user reads its label, the answer is its id.
  const buttons = (Array.isArray(event.buttons) ? event.buttons : []).filter(function (entry) {
    return entry !== null && typeof entry === 'object' && typeof entry.id === 'string';
  });
  const first = buttons[0];
  showDialog(event.title, event.description, first ? t(textOf(first.label)) : t('Continuar'), function () {
    reply(first ? first.id : undefined);
    closeDialog();
  });
  if (buttons.length > 1) {
    const row = element('div', 'choice-buttons');
    row.id = 'choice-buttons';
    buttons.slice(1).forEach(function (entry) {
      const button = element('button', 'secondary', row);
      button.type = 'button';
      button.textContent = t(textOf(entry.label));
      button.addEventListener('click', function () {
        reply(entry.id);
        closeDialog();
      });
    });
    const confirm = $('confirm');
    confirm.parentNode.insertBefore(row, confirm.nextSibling);
  }
  // Dismissed, the question is answered without a choice: as its cancel button.
  dialog.dialogCloseAction = function () {
    reply();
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
  dialog.dialogCloseAction = function () {
    reply(false);
  };
  $('dialog-cancel').focus();
}

// The cancel dialog of an installation: "running" for the busy job, "pending" for an unfinished one.
function openCancelDialog(id, mode) {
  closeDetails();
  function choose(deleteDownloads) {
    // The dock's controls go with the job they cancel: the focus goes to the product's card.
    if (mode === 'running') dialog.opener = null;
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
  // The focus comes back to the product's card when nothing else holds it (a click on a button
  // does not move the focus in every WebKit).
  dialog.product = id;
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

function installDialogHandlers() {
  on('close', 'click', closeDialog);
  on('confirm', 'click', function () {
    if (dialog.dialogAction) dialog.dialogAction();
  });
  on('dialog-cancel', 'click', function () {
    if (dialog.cancelAction) dialog.cancelAction();
  });
}
