// Sign-in, the e-mail verification step and the account panel.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const h = require('./harness');

const NOW = Date.parse('2026-03-01T12:00:00Z');
const PAGE_NOW = (NOW + h.CLOCK_START) / 1000;

async function form(page) {
  return page.evaluate(() => {
    const stage = ['profile', 'email', 'code', 'password', 'recovery']
      .filter((name) => !document.getElementById('account-' + name + '-form').hidden);
    return {
      shown: !document.getElementById('account-panel').hidden && document.body.classList.contains('account-view'),
      stage: stage.length ? stage[0] : null,
      title: document.getElementById('account-title').textContent,
      current: document.getElementById('account-current').textContent,
      message: document.getElementById('account-message').textContent,
      error: document.getElementById('account-error').textContent,
      tabs: !document.getElementById('account-tabs').hidden,
      active: Array.from(document.querySelectorAll('#account-tabs .active')).map((tab) => tab.id)
    };
  });
}

describe('sign-in and account screens', { skip: h.skipReason }, () => {
  let browser;
  before(async () => {
    browser = await h.launch();
  });
  after(async () => {
    await browser.close();
  });

  test('signing in waits for the answer and shows its error', async () => {
    const page = await h.open(browser);
    await page.click('#auth-submit');
    assert.deepStrictEqual(await h.posted(page), [], 'the browser refuses an empty form');
    await page.fill('#auth-email', 'ana@example.com');
    await page.fill('#auth-password', 'segredo "1"');
    await page.click('#auth-submit');
    await page.check('#auth-remember');
    await h.receive(page, { type: 'error', step: 'error', operation: 'login', message: 'x' });
    await page.click('#auth-submit');
    assert.deepStrictEqual(await h.posted(page), [
      '{"action":"login","id":0,"email":"ana@example.com","password":"segredo \\"1\\"","remember":false}',
      '{"action":"login","id":0,"email":"ana@example.com","password":"segredo \\"1\\"","remember":true}'
    ]);
    assert.deepStrictEqual(await page.evaluate(() => [document.getElementById('auth-submit').textContent,
      document.getElementById('auth-submit').disabled, document.getElementById('auth-toggle').disabled]), ['Aguarde…', true, true]);
    await h.receive(page, { type: 'error', step: 'error', operation: 'login', message: 'E-mail ou senha incorretos.' });
    assert.deepStrictEqual(await page.evaluate(() => [document.getElementById('auth-submit').textContent,
      document.getElementById('auth-submit').disabled, document.getElementById('auth-toggle').disabled,
      document.getElementById('auth-error').textContent]), ['Entrar', false, false, 'E-mail ou senha incorretos.']);
    assert.strictEqual(await h.text(page, '#notice'), '', 'no status line while signed out');

    // Signing in shows the window; signing out shows the form again, its password and error empty.
    await h.signIn(page, {});
    assert.ok(!(await h.visible(page, '#auth')));
    await page.click('#logout');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"logout","id":0}']);
    await h.receive(page, { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) });
    assert.deepStrictEqual(await page.evaluate(() => [document.getElementById('auth-password').value,
      document.getElementById('auth-error').textContent, document.activeElement.id]), ['', '', 'auth-email']);
    await page.close();
  });

  // The page reads the state as it opens and whenever the window gets the focus back; the native
  // side runs what the user presses meanwhile once that read has ended, after the read's state.
  test('a state that finds the user still signed out leaves what the user did on the form', async () => {
    const signedOut = { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) };
    const signIn = () => page.evaluate(() => [document.getElementById('auth-submit').textContent,
      document.getElementById('auth-submit').disabled, document.getElementById('auth-password').value,
      document.getElementById('auth-error').textContent, document.activeElement.id]);
    const page = await h.open(browser);
    assert.deepStrictEqual(page.startCommands, ['{"action":"state","id":0}']);
    await page.fill('#auth-email', 'ana@example.com');
    await page.fill('#auth-password', 'segredo');
    await page.press('#auth-password', 'Enter');
    await h.receive(page, signedOut);
    assert.deepStrictEqual(await signIn(), ['Aguarde…', true, 'segredo', '', 'auth-password'], 'the sign-in still waits');
    await h.receive(page, { type: 'error', operation: 'login', message: 'E-mail ou senha incorretos.' });
    await h.receive(page, signedOut);
    assert.deepStrictEqual(await signIn(), ['Entrar', false, 'segredo', 'E-mail ou senha incorretos.', 'auth-password'],
      'its answer stays');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"login","id":0,"email":"ana@example.com","password":"segredo","remember":false}']);

    // A request of the account panel waits on as well, and its answer shows in the panel.
    await page.click('#forgot-password');
    await page.click('#recovery-submit');
    await h.receive(page, signedOut);
    let view = await form(page);
    assert.deepStrictEqual([view.shown, view.stage, await page.$eval('#recovery-submit', (b) => b.disabled)], [true, 'recovery', true]);
    await h.receive(page, { type: 'accountResult', step: 'resetLink', email: 'ana@example.com', token: '' });
    view = await form(page);
    assert.ok(view.shown && view.message !== '', view.message);
    await page.close();
  });

  test('the verification step runs its clock and its resend wait', async () => {
    const page = await h.open(browser, { clock: NOW });
    await h.receive(page, { type: 'verification', challenge: { email: 'ana@example.com', expires: PAGE_NOW + 125, resendAt: PAGE_NOW + 30 } });
    const view = () => page.evaluate(() => ({
      verifying: document.body.classList.contains('verifying'),
      form: document.getElementById('auth-form').getClientRects().length > 0,
      toggle: document.getElementById('auth-toggle').getClientRects().length > 0,
      title: document.getElementById('auth-title').textContent,
      copy: document.getElementById('auth-copy').textContent,
      clock: document.getElementById('code-clock').textContent,
      resend: document.getElementById('resend-code').textContent,
      resendDisabled: document.getElementById('resend-code').disabled,
      submit: document.getElementById('code-submit').textContent,
      focus: document.activeElement.id
    }));
    assert.deepStrictEqual(await view(), { verifying: true, form: false, toggle: false, title: 'Confirme seu e-mail.',
      copy: 'Enviamos um código para ana@example.com. Confira sua caixa de entrada e o spam.',
      clock: 'Código válido por 2:05', resend: 'Reenviar em 30s', resendDisabled: true, submit: 'Confirmar e entrar',
      focus: 'verification-code' });
    await page.clock.runFor(1000);
    assert.strictEqual((await view()).clock, 'Código válido por 2:04');
    await page.clock.runFor(29000);
    let now = await view();
    assert.deepStrictEqual([now.clock, now.resend, now.resendDisabled], ['Código válido por 1:35', 'Reenviar código', false]);

    await page.fill('#verification-code', '12345');
    await page.click('#code-submit');
    assert.deepStrictEqual(await h.posted(page), [], 'six digits are required');
    await page.fill('#verification-code', '123456');
    await page.click('#code-submit');
    now = await view();
    assert.deepStrictEqual([now.submit, now.resendDisabled], ['Aguarde…', true]);
    assert.ok(await page.$eval('#cancel-code', (b) => b.disabled));
    await h.receive(page, { type: 'error', step: 'error', operation: 'verify', message: 'Código incorreto.' });
    assert.strictEqual(await h.text(page, '#code-error'), 'Código incorreto.');
    await page.click('#resend-code');
    await h.receive(page, { type: 'verification', challenge: { email: 'ana@example.com', expires: PAGE_NOW + 30, resendAt: PAGE_NOW + 30 } });
    await page.clock.runFor(100000);
    assert.strictEqual((await view()).clock, 'Código expirado. Solicite um novo.');
    await page.click('#cancel-code');
    assert.deepStrictEqual(await h.posted(page), ['{"action":"verify","id":0,"code":"123456"}', '{"action":"resendCode","id":0}',
      '{"action":"cancelVerification","id":0}']);

    // Any state event ends the step.
    await h.receive(page, { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) });
    now = await view();
    assert.deepStrictEqual([now.verifying, now.form, now.toggle, now.title, now.copy], [false, true, true, 'Acesse sua conta.', 'Entre com sua conta.']);
    assert.ok(!(await h.visible(page, '#verification')));
    await page.close();
  });

  test('personal details: loading, CPF and birth-date rules, saving', async () => {
    const page = await h.open(browser);
    await h.signIn(page, {});
    await page.click('#edit-account');
    assert.deepStrictEqual(await form(page), { shown: true, stage: 'profile', title: 'Editar conta', current: 'ana@example.com',
      message: '', error: '', tabs: true, active: ['account-profile-tab'] });
    assert.ok(!(await h.visible(page, '.workspace')));
    assert.deepStrictEqual(await h.posted(page), ['{"action":"accountProfileLoad","id":0}']);
    assert.ok(await page.$eval('#account-back', (b) => b.disabled), 'buttons wait for the answer');

    // Saving before the load answered sends nothing, and neither does a second submit meanwhile.
    await page.fill('#profile-name', 'Ana');
    await page.evaluate(() => document.getElementById('account-profile-form').requestSubmit());
    assert.deepStrictEqual(await h.posted(page), []);
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Escape');
    assert.ok((await form(page)).shown, 'the panel stays while a command is out');
    await h.receive(page, { type: 'accountResult', step: 'error', operation: 'accountProfileLoad', message: 'Sessão expirada. Faça login novamente.' });
    assert.strictEqual((await form(page)).error, 'Sessão expirada. Faça login novamente.');
    assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'account-back');
    await page.fill('#profile-name', 'Ana');
    await page.click('#account-profile-form .primary');
    assert.strictEqual((await form(page)).error, 'Reabra Editar conta para carregar seus dados.');
    assert.deepStrictEqual(await h.posted(page), []);

    const profiles = [
      [{ name: 'Ana Souza', cpf: '12345678901', birth_date: '1990-07-04', revision: 3 }, '123.456.789-01', true, '04/07/1990', true],
      [{ name: 'Ana', cpf: '1234567890', birth_date: '', revision: 4 }, '1234567890', true, '', false],
      [{ name: 'Ana', cpf: '', birth_date: '04/07/1990', revision: 5 }, '', false, '04/07/1990', true]
    ];
    for (const [profile, cpf, cpfLocked, birth, birthLocked] of profiles) {
      await h.receive(page, { type: 'accountResult', step: 'profileLoaded', profile: profile });
      const fields = await page.evaluate(() => ['profile-name', 'profile-cpf', 'profile-birth'].map((id) => {
        const field = document.getElementById(id);
        return [field.value, field.readOnly, field.getAttribute('aria-readonly') === 'true'];
      }));
      assert.deepStrictEqual(fields, [[profile.name, false, false], [cpf, cpfLocked, cpfLocked], [birth, birthLocked, birthLocked]],
        JSON.stringify(profile));
    }

    // Typing a birth date keeps digits only and shows them as DD/MM/YYYY; then the rules apply.
    await h.receive(page, { type: 'accountResult', step: 'profileLoaded', profile: { name: ' Ana Souza ', cpf: '', birth_date: '', revision: 7 } });
    const dates = [
      ['31022001', '31/02/2001', 'Informe uma data de nascimento válida, que não esteja no futuro.'],
      ['01011899', '01/01/1899', 'Informe uma data de nascimento válida, que não esteja no futuro.'],
      ['0101209912', '01/01/2099', 'Informe uma data de nascimento válida, que não esteja no futuro.'],
      ['1a2b', '12', 'Informe a data de nascimento no formato DD/MM/AAAA.'],
      ['290220', '29/02/20', 'Informe a data de nascimento no formato DD/MM/AAAA.']
    ];
    for (const [typed, shown, error] of dates) {
      await page.fill('#profile-birth', '');
      await page.type('#profile-birth', typed);
      assert.strictEqual(await page.inputValue('#profile-birth'), shown, typed);
      await page.click('#account-profile-form .primary');
      assert.strictEqual((await form(page)).error, error, typed);
    }
    assert.deepStrictEqual(await h.posted(page), []);
    await page.fill('#profile-cpf', '123.456.789-01');
    await page.fill('#profile-birth', '');
    await page.type('#profile-birth', '29022000');
    await page.click('#account-profile-form .primary');
    await h.receive(page, { type: 'accountResult', step: 'profileSaved', profile: { name: 'Ana Souza', cpf: '12345678901', birth_date: '2000-02-29', revision: 8 } });
    assert.strictEqual((await form(page)).message, 'Seus dados foram atualizados.');
    await page.evaluate(() => {
      document.getElementById('profile-birth').readOnly = false;
    });
    await page.fill('#profile-birth', '');
    await page.click('#account-profile-form .primary');
    assert.deepStrictEqual(await h.posted(page), [
      '{"action":"accountProfileSave","id":0,"name":"Ana Souza","birth_date":"2000-02-29","cpf":"123.456.789-01","revision":7}',
      '{"action":"accountProfileSave","id":0,"name":"Ana Souza","birth_date":"","cpf":"123.456.789-01","revision":8}'
    ]);
    await h.receive(page, { type: 'accountResult', step: 'profileSaved', profile: null });

    // Closing gives the focus back.
    await page.click('#account-back');
    assert.ok(!(await form(page)).shown);
    assert.ok(await h.visible(page, '.workspace'));
    assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'edit-account');
    await page.close();
  });

  test('changing e-mail and password, and the complete stage', async () => {
    const page = await h.open(browser);
    await h.signIn(page, {});
    await page.click('#edit-account');
    await h.receive(page, { type: 'accountResult', step: 'profileLoaded', profile: { name: 'Ana', revision: 1 } });
    await page.click('#account-email-tab');
    assert.deepStrictEqual(await form(page), { shown: true, stage: 'email', title: 'Editar conta', current: 'ana@example.com',
      message: '', error: '', tabs: true, active: ['account-email-tab'] });
    assert.strictEqual(await page.inputValue('#profile-name'), '', 'every field is emptied');
    await page.fill('#email-new', 'nova@example.com');
    await page.fill('#email-password', 'senha atual');
    await page.click('#account-email-form .primary');
    await page.evaluate(() => document.getElementById('account-email-form').requestSubmit());
    await h.receive(page, { type: 'accountResult', step: 'emailCode', email: 'nova@example.com', code: '' });
    let view = await form(page);
    assert.deepStrictEqual([view.stage, view.active, view.message], ['code', ['account-email-tab'],
      'Confirme o código do novo e-mail. O endereço atual continua válido até a confirmação.']);
    assert.strictEqual(await page.inputValue('#email-password'), '');
    await page.fill('#email-code', '654321');
    await page.click('#account-code-form .primary');
    await h.receive(page, { type: 'accountResult', step: 'complete' });
    view = await form(page);
    assert.deepStrictEqual(view, { shown: true, stage: null, title: 'Conta atualizada', current: '',
      message: 'Alteração concluída. Faça login novamente com seus dados atualizados. Seus produtos e instalações foram preservados.',
      error: '', tabs: false, active: view.active });

    await page.click('#account-back');
    await page.click('#edit-account');
    await h.receive(page, { type: 'accountResult', step: 'profileLoaded', profile: {} });
    await page.click('#account-password-tab');
    assert.deepStrictEqual((await form(page)).active, ['account-password-tab']);
    await page.fill('#password-current', 'velha senha 1');
    await page.fill('#password-new', 'uma senha longa');
    await page.fill('#password-confirm', 'outra senha longa');
    await page.click('#account-password-form .primary');
    assert.strictEqual((await form(page)).error, 'A nova senha e a confirmação precisam ser iguais.');
    await page.fill('#password-confirm', 'uma senha longa');
    await page.click('#account-password-form .primary');
    assert.deepStrictEqual(await h.posted(page), [
      '{"action":"accountProfileLoad","id":0}',
      '{"action":"accountEmailRequest","id":0,"email":"nova@example.com","password":"senha atual"}',
      '{"action":"accountEmailConfirm","id":0,"code":"654321"}',
      '{"action":"accountProfileLoad","id":0}',
      '{"action":"accountPassword","id":0,"password":"velha senha 1","newPassword":"uma senha longa","confirmation":"uma senha longa"}'
    ]);
    // A state that finds nobody signed in hides the panel even while a command is out.
    await h.receive(page, { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) });
    assert.ok(!(await form(page)).shown);
    assert.strictEqual(await page.inputValue('#password-new'), '');
    await page.close();
  });

  test('first access and password recovery from the sign-in screen', async () => {
    const page = await h.open(browser);
    await page.fill('#auth-email', 'ana@example.com');
    await page.click('#auth-toggle');
    const recovery = () => page.evaluate(() => ['recovery-title', 'recovery-copy', 'recovery-submit']
      .map((id) => document.getElementById(id).textContent).concat([document.getElementById('recovery-email').value]));
    let view = await form(page);
    assert.deepStrictEqual([view.shown, view.stage, view.title, view.tabs], [true, 'recovery', 'Primeiro acesso', false]);
    assert.deepStrictEqual(await recovery(), ['Primeiro acesso',
      'Informe o e-mail cadastrado pela nossa equipe. Você receberá um link para criar sua senha no navegador.',
      'Enviar link para criar senha', 'ana@example.com']);
    const left = await page.$eval('#account-panel', (panel) => panel.getBoundingClientRect().left);
    assert.strictEqual(left, 660, 'signed out, the panel starts at the middle');
    await page.click('#recovery-submit');
    await h.receive(page, { type: 'accountResult', step: 'resetLink', email: 'ana@example.com', token: '' });
    view = await form(page);
    assert.deepStrictEqual([view.stage, view.message], [null, 'Se a conta estiver habilitada para esta solicitação, enviaremos um link para definir sua senha no navegador. Confira sua caixa de entrada e o spam. Depois, volte ao app para entrar.']);
    await page.click('#account-back');
    await page.click('#forgot-password');
    view = await form(page);
    assert.deepStrictEqual([view.stage, view.title], ['recovery', 'Recuperar acesso']);
    assert.deepStrictEqual(await recovery(), ['Esqueci a senha', 'Informe o e-mail cadastrado para solicitar um link de recuperação.',
      'Solicitar link de recuperação', 'ana@example.com']);
    await page.fill('#recovery-email', 'outra@example.com');
    await page.click('#recovery-submit');
    await h.receive(page, { type: 'accountResult', step: 'error', operation: 'accountResetRequest', message: 'Muitas tentativas. Aguarde um minuto.' });
    assert.strictEqual((await form(page)).error, 'Muitas tentativas. Aguarde um minuto.');
    await page.keyboard.press('Escape');
    assert.ok(!(await form(page)).shown);
    assert.deepStrictEqual(await h.posted(page), ['{"action":"accountFirstAccess","id":0,"email":"ana@example.com"}',
      '{"action":"accountResetRequest","id":0,"email":"outra@example.com"}']);
    await page.close();
  });

  test('the keyboard cannot leave the signed-out account panel for the form behind it', async () => {
    const page = await h.open(browser);
    await page.fill('#auth-email', 'ana@example.com');
    await page.fill('#auth-password', 'senha');
    await page.click('#forgot-password');
    assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'account-back');
    const inPanel = () => page.evaluate(() => document.getElementById('account-panel').contains(document.activeElement));
    for (const key of ['Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab']) {
      await page.keyboard.press(key);
      assert.ok(await inPanel(), key + ' left the panel for ' + await page.evaluate(() => document.activeElement.id));
    }
    // Enter in the panel never submits the sign-in form hidden behind it.
    await page.focus('#account-back');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    const sent = await h.posted(page);
    assert.ok(!sent.some((command) => command.indexOf('"login"') >= 0), sent.join());
    await h.receive(page, { type: 'accountResult', step: 'error', operation: 'accountResetRequest', message: 'x' });
    // A click or a script focus behind it comes back to the panel.
    await page.evaluate(() => document.getElementById('auth-submit').focus());
    assert.ok(await inPanel());
    await page.keyboard.press('Escape');
    assert.ok(!(await form(page)).shown);
    assert.strictEqual(await page.evaluate(() => document.getElementById('auth').inert), false, 'the form works again');
    await page.click('#auth-submit');
    assert.ok((await h.posted(page)).some((command) => command.indexOf('"login"') >= 0));
    await page.close();
  });

  test('the account panel waits for a running transfer and closes with the filters', async () => {
    const page = await h.open(browser);
    await h.signIn(page, { owned: [1] });
    await h.receive(page, { type: 'progress', id: 1, percent: 5, phase: 'download', message: 'Baixando arquivos' });
    await page.click('#edit-account');
    assert.ok(!(await form(page)).shown);
    assert.strictEqual(await h.text(page, '#notice'), 'Aguarde a transferência terminar.');
    await h.receive(page, { type: 'cancelled' });
    await page.click('#edit-account');
    await h.receive(page, { type: 'accountResult', step: 'profileLoaded', profile: {} });
    await page.click('.sidebar [data-filter="store"]');
    assert.ok(!(await form(page)).shown);
    assert.strictEqual(await page.$eval('.sidebar [data-filter="store"]', (n) => n.classList.contains('selected')), true);
    await page.click('#edit-account');
    await page.fill('#search', 'x');
    assert.ok((await form(page)).shown, 'a command is still out');
    await h.receive(page, { type: 'accountResult', step: 'profileLoaded', profile: {} });
    await page.fill('#search', 'xy');
    assert.ok(!(await form(page)).shown);
    await page.close();
  });
  // The native side answers a sign-in step or an account command that it cannot run because a job
  // (such as the start-up sync) is running; a job that ends in a plain error frees the panel too.
  test('a refused or failed account command never leaves the panel locked', async () => {
    const busy = 'Outra operação está em andamento. Aguarde e tente novamente.';
    const cases = [
      [{ type: 'accountResult', step: 'error', operation: 'accountResetRequest', message: busy }, 'en',
        'Another operation is in progress. Wait and try again.'],
      [{ type: 'accountResult', step: 'error', operation: 'accountResetRequest', message: busy }, 'es',
        'Hay otra operación en curso. Espera e inténtalo de nuevo.'],
      [{ type: 'error', message: 'Não foi possível iniciar. Feche a outra versão do Vantoria e reabra este aplicativo.' }, 'pt',
        'Não foi possível iniciar. Feche a outra versão do Vantoria e reabra este aplicativo.']
    ];
    for (const [answer, language, shown] of cases) {
      const page = await h.open(browser, { language: language });
      await page.fill('#auth-email', 'ana@example.com');
      await page.click('#forgot-password');
      await page.click('#recovery-submit');
      assert.ok(await page.$eval('#account-back', (n) => n.disabled), 'locked while the command is out');
      await h.receive(page, answer);
      assert.strictEqual((await form(page)).error, shown);
      assert.deepStrictEqual(await page.$$eval('#account-panel button', (all) => all.filter((n) => n.disabled).length), 0);
      await page.keyboard.press('Escape');
      assert.ok(!(await form(page)).shown, 'Escape closes the panel again');
      await page.click('#forgot-password');
      await page.click('#recovery-submit');
      assert.deepStrictEqual(await h.posted(page), Array(2).fill('{"action":"accountResetRequest","id":0,"email":"ana@example.com"}'),
        'the form can be sent again');
      await page.close();
    }

    // A sign-in refused the same way is shown on the sign-in form, which stops waiting.
    const page = await h.open(browser, { language: 'en' });
    await page.fill('#auth-email', 'ana@example.com');
    await page.fill('#auth-password', 'segredo');
    await page.click('#auth-submit');
    await h.receive(page, { type: 'error', operation: 'login', message: busy });
    assert.deepStrictEqual(await page.evaluate(() => [document.getElementById('auth-error').textContent,
      document.getElementById('auth-submit').disabled]), ['Another operation is in progress. Wait and try again.', false]);
    await page.close();
  });

  test('the next account does not see the status line of the one that signed out', async () => {
    const page = await h.open(browser);
    await h.signIn(page, { owned: [1], activationPending: [1] });
    await h.receive(page, { type: 'installationDiscarded', id: 1, downloadsDeleted: true, freedBytes: 1 });
    assert.strictEqual(await h.text(page, '#notice'), 'Instalação cancelada. Downloads excluídos.');
    await h.receive(page, { type: 'state', state: h.stateDoc({ authenticated: false, accountID: null, email: '' }) });
    await h.signIn(page, { email: 'bia@example.com', accountID: 'b0000000-0000-4000-8000-000000000002' });
    assert.strictEqual(await h.text(page, '#notice'), '');
    await page.close();
  });
});
