// The page's small helpers, shared by every other file of it: the native side's last state
// document, translation, writing to the document only on change, sending commands and keeping
// the keyboard inside a layer.
'use strict';

// The native side's last state document: whether an account is signed in, its address and id, its
// products, their installations and the catalogue. Every event that carries one replaces it whole.
let state = { authenticated: false, owned: [], installed: [] };

const MIB = 1048576;

// ---- small helpers ----------------------------------------------------------------------------

function t(text) {
  return window.VTI18n ? window.VTI18n.t(text) : text;
}

function dynamic(text, error, failure) {
  return window.VTI18n ? window.VTI18n.dynamic(text, error, failure) : text;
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

// A control disabled while it has the focus (a button that starts a job, say) hands the focus to
// the nearest control around it.
function setDisabled(element, disabled) {
  if (element.disabled === disabled) return;
  const focused = disabled && document.activeElement === element;
  element.disabled = disabled;
  if (focused) focusNear(element);
}

function toggleClass(element, name, on) {
  if (element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

function element(tag, className, parent) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (parent) parent.appendChild(node);
  return node;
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

// ---- the keyboard ------------------------------------------------------------------------------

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

// What the keyboard can reach: buttons, fields and the cards' pictures.
const REACHABLE = 'button, input, [tabindex]:not([tabindex="-1"])';

// Whether the keyboard can reach this element now: in the document, shown, enabled and not in
// what a layer covers.
function reachable(node) {
  return !!node && node !== document.body && document.contains(node) && !node.disabled &&
    node.getClientRects().length > 0 && !node.closest('[inert], [aria-hidden="true"]');
}

function firstReachable(container) {
  return Array.prototype.filter.call(container.querySelectorAll(REACHABLE), reachable)[0] || null;
}

// Gives the focus to the first of the candidates that the keyboard can reach, else to the first
// control of the page. A focus left on the body is one that Tab may never bring back into the page.
function focusFirstReachable(candidates) {
  const found = candidates.filter(reachable)[0] || firstReachable(document.body);
  if (found) found.focus();
}

function focusNear(element) {
  for (let around = element.parentNode; around && around !== document.body; around = around.parentNode) {
    const near = firstReachable(around);
    if (near) {
      near.focus();
      return;
    }
  }
  focusFirstReachable([]);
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

// ---- the handlers of the controls ---------------------------------------------------------------

function on(id, type, handler) {
  $(id).addEventListener(type, handler);
}

function onSubmit(id, handler) {
  on(id, 'submit', function (event) {
    event.preventDefault();
    handler();
  });
}
