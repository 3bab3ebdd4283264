// The transfer dock of the running job, and the events of the jobs: progress, the end of a job,
// its failure or cancellation, and the native side's new state documents.
'use strict';

// The running job: the product it works on (null: no job runs), whether it is paused, and its last
// progress event, to redraw its statistics when it pauses.
const job = {
  product: null,
  // The action of the last library job this page started or learnt of: the dock offers the
  // discard choices only for installation jobs.
  action: null,
  transferPaused: false,
  // Set by a resume: the first figure after it is measured over the moments since the resume
  // alone, so the dock waits for the next one.
  rateAfterResume: false,
  lastProgress: null
};

// The transfer dock: the timer that closes its notice, and how its height is measured where the
// browser cannot watch it.
const dock = {
  transferNoticeTimer: null,
  measure: function () {}
};

const NOTICE_MS = 6000;

// ---- the transfer dock ------------------------------------------------------------------------

// The dock about to hide the control that has the focus hands it to the card of the job it shows.
function keepFocusOutOfDock() {
  if ($('transfer-panel').contains(document.activeElement)) {
    focusFirstReachable([cardPicture(job.product !== null ? job.product : job.lastProgress ? job.lastProgress.id : null)]);
  }
}

function setDockVisible(visible) {
  if (!visible) keepFocusOutOfDock();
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
  if (!visible) keepFocusOutOfDock();
  show($('pause-transfer'), visible);
  show($('cancel-transfer'), visible);
}

function setPausedLook(paused) {
  toggleClass($('transfer-panel'), 'paused', paused);
}

// The dock's title: the product's name, and after it what its job does (a title of its own
// when there is no product to name).
function setDockTitle(name, phase) {
  setText($('transfer-name'), name === null ? phase : name);
  setText($('transfer-phase'), name === null ? '' : ' · ' + phase);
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
      // Before its first block a download has no speed to show, nor right after a resume.
      if (!(number(event.speed) > 0) || job.rateAfterResume) {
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
    job.transferPaused = false;
    job.rateAfterResume = false;
    setText($('pause-transfer'), t('Pausar'));
    setPausedLook(false);
  }
  setDockTitle(productName(event.id), textOf(event.message));
  setText($('transfer-file'), event.file || event.destination || '');
  const bar = $('transfer-progress');
  if (bar.value !== percent) bar.value = percent;
  setText($('transfer-stats'), statistics(event, job.transferPaused));
  if (!job.transferPaused && number(event.speed) > 0) job.rateAfterResume = false;
  dock.measure();
}

function closeNotice() {
  const panel = $('transfer-panel');
  if (!panel.classList.contains('notification')) return;
  clearTimeout(dock.transferNoticeTimer);
  dock.transferNoticeTimer = null;
  panel.classList.remove('notification');
  show($('dismiss-transfer-notice'), false);
  setDockVisible(false);
}

function showUninstallNotice(id) {
  const panel = $('transfer-panel');
  setFailedLook(false);
  clearTimeout(dock.transferNoticeTimer);
  dock.transferNoticeTimer = null;
  panel.classList.remove('notification');
  setText($('notice'), '');
  const product = productById(id);
  setDockTitle(product ? textOf(product.name) : null, t('Biblioteca desinstalada com sucesso'));
  setText($('transfer-file'), t('Sua compra continua disponível na conta.'));
  setPausedLook(false);
  panel.classList.add('notification');
  setJobControls(false);
  show($('dismiss-transfer-notice'), true);
  setDockVisible(true);
  dock.transferNoticeTimer = setTimeout(closeNotice, NOTICE_MS);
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
  catalog.statuses[event.id] = { percent: event.percent, message: job.transferPaused ? t('Pausado') : event.message };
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
  dialog.product = event.id;
  dialog.reportsOutcome = true;
  dialog.dialogCloseAction = function () {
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
    dialog.product = dialog.lastPaths.id;
  }
  if (job.product !== null || !$('transfer-panel').hidden) {
    const id = job.product !== null ? job.product : job.lastProgress ? job.lastProgress.id : null;
    const operation = typeof event.operation === 'string' ? event.operation : job.action;
    // A failure that names no job (the controller gone, a job interrupted) is the shown job's.
    const failure = FAILURE[failedJob(event.operation)];
    if (job.product !== null) catalog.statuses[job.product] = { percent: 0, message: t(failure[0]) };
    setDockTitle(null, t(failure[0]));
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
  if (accountPanel.accountPending) {
    accountPanel.accountPending = false;
    setAccountButtons(false);
    setText($('account-error'), message);
  }
  showError(message);
  render();
}

// A cancelled job leaves its product as it was: its card reads what the product is again.
function onCancelled() {
  if (job.product !== null) delete catalog.statuses[job.product];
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
  dialog.product = event.id;
  dialog.reportsOutcome = true;
}

function onPaths(event) {
  const id = event.id;
  dialog.lastPaths = { id: id, path: event.path };
  showDialog(t('Local da instalação'), event.path, t('Abrir pasta'), function () {
    native('openPath', id);
  });
  dialog.product = id;
}

function onPaused(event) {
  if (job.transferPaused && event.paused !== true) job.rateAfterResume = true;
  job.transferPaused = event.paused === true;
  setText($('pause-transfer'), t(job.transferPaused ? 'Continuar' : 'Pausar'));
  setPausedLook(job.transferPaused);
  // The card of the job reads what the dock reads.
  if (job.product !== null && catalog.statuses[job.product]) {
    catalog.statuses[job.product].message = job.transferPaused ? t('Pausado') : job.lastProgress && job.lastProgress.id === job.product ? job.lastProgress.message : catalog.statuses[job.product].message;
    render();
  }
  // The speed and the time remaining measured before the pause no longer hold.
  if (job.product !== null && job.lastProgress) setText($('transfer-stats'), statistics(job.lastProgress, true));
}

// A state that finds the user signed out, as the page already showed, answers the page's own read
// (as the window opens or gets the focus back), not anything the user did: the sign-in form and
// the account panel stay as the user has them, a sign-in or a request that waits for its answer
// included. Only a sign-in or a sign-out resets them.
function onState(event) {
  const signedOutBefore = state.authenticated !== true;
  endVerification();
  takeState(event.state);
  const unchanged = signedOutBefore && state.authenticated !== true;
  job.product = null;
  catalog.statuses = {};
  refreshDetails();
  if (!unchanged) resetSignInForm();
  // A question, the cancel dialog or a location may no longer hold in the new state (a question
  // still open is answered as dismissed); a finished job's outcome stays until the user closes it
  // or the account signs out.
  if (!dialog.reportsOutcome || state.authenticated !== true) closeDialog();
  render();
  if (state.authenticated !== true) showSignedOut(unchanged);
}

// Whether the user is at the sign-in form (its caret there) or in the account panel.
function atSignIn() {
  return $('auth-form').contains(document.activeElement) || !$('account-panel').hidden;
}

function showSignedOut(unchanged) {
  setDockVisible(false);
  // What the status line said belonged to the account that signed out.
  setText($('notice'), '');
  if (!unchanged) {
    accountPanel.accountPending = false;
    setAccountButtons(false);
    hideAccountPanel();
  }
  if (!unchanged || !atSignIn()) $('auth-email').focus();
}

function installDockHandlers() {
  on('pause-transfer', 'click', function () {
    native(job.transferPaused ? 'resumeTransfer' : 'pauseTransfer');
  });
  on('cancel-transfer', 'click', cancelRunningJob);
  on('dismiss-transfer-notice', 'click', dismissDock);
}
