// Sign-in, the e-mail code step, and the account panel (profile, e-mail, password, recovery).
'use strict';

// The e-mail code step of a sign-in: the code the service sent (its address, when it expires and
// when another may be asked) and whether the step waits for its answer.
const verification = {
  challenge: null,
  verificationBusy: false
};

// The account panel: whether a command of it waits for its answer (its buttons wait meanwhile),
// whether its recovery form asks for a first access, the profile's revision as loaded, and the
// element that had the focus when it opened.
const accountPanel = {
  accountPending: false,
  firstAccess: false,
  profileRevision: null,
  accountFocus: null
};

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
  verification.verificationBusy = waiting;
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
  setDisabled(resend, verification.verificationBusy || delay > 0);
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
  if (panel.hidden) accountPanel.accountFocus = document.activeElement;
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
  if (accountPanel.accountPending || $('account-panel').hidden) return;
  hideAccountPanel();
  focusFirstReachable([accountPanel.accountFocus]);
  accountPanel.accountFocus = null;
}

function sendAccount(action, fields) {
  if (accountPanel.accountPending) return;
  setText($('account-error'), '');
  accountPanel.accountPending = true;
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
  accountPanel.accountPending = false;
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
  if (accountPanel.accountPending) return;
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
  if (accountPanel.accountPending) return;
  const next = $('password-new').value;
  const confirmation = $('password-confirm').value;
  if (next !== confirmation) {
    accountError('A nova senha e a confirmação precisam ser iguais.');
    return;
  }
  sendAccount('accountPassword', { password: $('password-current').value, newPassword: next, confirmation: confirmation });
}

function installSignInHandlers() {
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
}

function installAccountHandlers() {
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
