// The start of the page: where the native side's events go, the keys that act on the whole page,
// and what runs once when the page loads. It posts JSON commands with window.ipc.postMessage and
// learns every result from the events the native side hands to window.receive; it never waits
// for an answer.
'use strict';

// ---- events from the native side --------------------------------------------------------------

function translateFields(event) {
  const errorText = event.type === 'error' || (event.type === 'accountResult' && event.step === 'error');
  ['message', 'title', 'description'].forEach(function (field) {
    if (typeof event[field] !== 'string') return;
    const message = field === 'message';
    event[field] = dynamic(event[field], message && errorText, message ? event.failure : undefined);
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

// Escape closes the dialog, else the drawer, else the account panel; Tab stays in the layer that
// holds the keyboard; a click just after a dialog changed under the pointer is swallowed.
function installPageKeys() {
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' || event.key === 'Esc') {
      const wasOpen = dialogOpen();
      closeDialog();
      if (wasOpen) return;
      if (details.detailID !== null) closeDetails();
      else if (!$('account-panel').hidden) closeAccount();
    } else if (isTab(event) && focusLayer()) {
      trapFocus(focusLayer(), event);
    } else if (isTab(event) && details.detailID !== null) {
      trapFocus($('product-details'), event);
    }
  });
  document.addEventListener('focusin', keepFocusInLayer);
  window.addEventListener('click', swallowGuardedClick, true);
}

probeFlexGap();
installPageKeys();
installCatalogueHandlers();
installDrawerHandlers();
installDialogHandlers();
installDockHandlers();
installSignInHandlers();
installAccountHandlers();
setInterval(updateClock, 1000);
trackDockHeight();
$('transfer-stats').setAttribute('data-paused-prefix', t('PAUSADO · '));
render();
native('state');
// A library folder may have been moved while the window was in the background.
window.addEventListener('focus', function () {
  native('refreshState');
});
