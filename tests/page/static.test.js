// Checks of the built-in web files that need no browser: the script level the oldest supported
// WebKit parses, how outside text may enter the document, the two copies of the translation
// table and the shape of the built-in catalogue.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const acorn = require('acorn');
const generator = require('../../tools/translations/generate.js');

const UI = path.join(__dirname, '..', '..', 'ui');
// The page's scripts: those of ui/ and of its application folder ui/app/.
const APP = ['commands', 'helpers', 'catalogue', 'drawer', 'dialogs', 'dock', 'account', 'start'].map((name) => 'app/' + name + '.js');
const scripts = fs.readdirSync(UI).filter((name) => name.endsWith('.js'))
  .concat(fs.readdirSync(path.join(UI, 'app')).filter((name) => name.endsWith('.js')).map((name) => 'app/' + name));

function read(name) {
  return fs.readFileSync(path.join(UI, name), 'utf8');
}

test('every page script parses at the ECMAScript 2017 level of Safari 11', () => {
  assert.deepStrictEqual(scripts.slice().sort(), APP.concat(['catalog.js', 'i18n.js', 'translations.js']).sort());
  for (const name of scripts) {
    assert.doesNotThrow(() => acorn.parse(read(name), { ecmaVersion: 2017, sourceType: 'script' }), name);
  }
  // The gate itself refuses what the old engine cannot run.
  for (const newer of ['a?.b', 'a ?? b', 'x = {...y}', 'try {} catch {}']) {
    assert.throws(() => acorn.parse(newer, { ecmaVersion: 2017 }), newer);
  }
});

test('outside text never enters the document as markup', () => {
  for (const name of scripts) {
    const source = read(name);
    for (const sink of ['innerHTML', 'outerHTML', 'insertAdjacentHTML', 'document.write', 'eval(', 'new Function']) {
      assert.ok(!source.includes(sink), name + ' uses ' + sink);
    }
  }
});

test('the page loads only its own files under a strict content-security policy', () => {
  const html = read('index.html');
  assert.ok(html.includes('<meta http-equiv="Content-Security-Policy" content="default-src \'self\'; script-src \'self\'; ' +
    'style-src \'self\'; img-src \'self\' data:; connect-src \'none\'; object-src \'none\'; base-uri \'none\'">'));
  const order = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((match) => match[1]);
  assert.deepStrictEqual(order, ['translations.js', 'i18n.js', 'catalog.js'].concat(APP));
  assert.ok(!/<script>|\son[a-z]+="|style="/.test(html), 'no inline script, handler or style');
  assert.ok(html.includes('<body class="signed-out">'));
});

test('the page copy of the translation table is the generator output of the single source', () => {
  const source = fs.readFileSync(generator.SOURCE, 'utf8');
  const table = generator.readTable(source);
  assert.strictEqual(read('translations.js'), generator.pageCopy(table));

  const sandbox = { window: {} };
  vm.runInNewContext(read('translations.js'), sandbox);
  const pageRows = JSON.parse(JSON.stringify(Object.entries(sandbox.window.VT_TRANSLATIONS)));
  assert.deepStrictEqual(pageRows, Object.entries(table), 'same rows, same values, same order');
});

test('the translation table holds its fixed rows and translations that cannot be taken for keys', () => {
  const table = generator.readTable(fs.readFileSync(generator.SOURCE, 'utf8'));
  const keys = Object.keys(table);
  assert.ok(keys.length >= 256);
  assert.strictEqual(keys[0], 'Primeiro acesso');
  assert.strictEqual(keys[255], 'Não foi possível abrir o navegador.');
  const telling = {
    '\n\nLocal da instalação:\n': { en: '\n\nInstallation location:\n', es: '\n\nUbicación de instalación:\n' },
    '\n\nAo abrir o Kontakt ': { en: '\n\nWhen opening Kontakt ', es: '\n\nAl abrir Kontakt ' },
    ' e ': { en: ' and ', es: ' y ' },
    'Código válido por ': { en: 'Code valid for ', es: 'Código válido durante ' },
    'Reenviar em ': { en: 'Resend in ', es: 'Reenviar en ' },
    ' min restantes': { en: ' min remaining', es: ' min restantes' },
    'Indexando · ': { en: 'Indexing · ', es: 'Indexando · ' },
    'Verificando downloads · ': { en: 'Checking downloads · ', es: 'Verificando descargas · ' },
    'Sair do Vantoria': { en: 'Quit Vantoria', es: 'Salir de Vantoria' },
    'Escolha a pasta': { en: 'Choose a folder', es: 'Selecciona una carpeta' },
    'Selecione a pasta de backup da biblioteca': { en: 'Select the library backup folder',
      es: 'Selecciona la carpeta de copia de seguridad de la biblioteca' }
  };
  for (const key of Object.keys(telling)) assert.deepStrictEqual(table[key], telling[key], JSON.stringify(key));

  const edges = (text) => [/^\s/.test(text), /\s$/.test(text), (text.match(/\n/g) || []).length];
  for (const key of keys) {
    for (const [language, translation] of Object.entries(table[key])) {
      assert.ok(translation !== '', JSON.stringify(key) + ' has an empty translation');
      // The Portuguese page is not translated again, so an English key's Portuguese words may be
      // a key of their own.
      assert.ok(translation === key || language === 'pt' || !Object.prototype.hasOwnProperty.call(table, translation),
        JSON.stringify(translation) + ' is itself another key');
      // Pieces that the page joins with other text keep their blanks and line breaks.
      assert.deepStrictEqual(edges(translation), edges(key), JSON.stringify(key));
    }
  }
});

test('the generator refuses a table that is not in its canonical form or lacks a text of a language', () => {
  assert.throws(() => generator.readTable('{"a": {"en": "b", "es": "c"}}'), /canonical/);
  const short = '{\n  "a": {\n    "en": "b",\n    "es": "c"\n  },\n  "d": {\n    "en": "e"\n  }\n}\n';
  assert.throws(() => generator.readTable(short), /one text for each of en, es/);
  assert.throws(() => generator.readTable('{\n  "a": [\n    "b",\n    "c"\n  ]\n}\n'), /object from language to text/);
  const duplicated = '{\n  "a": {\n    "en": "b"\n  },\n  "a": {\n    "en": "d"\n  }\n}\n';
  assert.throws(() => generator.readTable(duplicated), /duplicate/);
  // A key written in English carries its Portuguese words, and only in a text.
  const english = (pt) => '{\n  "a": {\n    "en": "b",\n    "es": "c"\n  },\n  "Disk full": {\n' + pt +
    '    "en": "Disk full",\n    "es": "Disco lleno"\n  }\n}\n';
  assert.throws(() => generator.readTable(english('')), /keyed by its English words/);
  assert.throws(() => generator.readTable(english('    "pt": 1,\n')), /one text for each of en, es/);
  assert.deepStrictEqual(generator.languages(generator.readTable(english('    "pt": "Disco cheio",\n'))), ['en', 'es']);
});

test('a language is one column of the table', () => {
  const row = (en, es, fr) => ({ en: en, es: es, fr: fr });
  const table = {
    Entrar: row('Sign in', 'Iniciar sesión', 'Se connecter'),
    'Deseja desinstalar {name}? Sua compra continuará na conta.': row('Uninstall {name}? Your purchase stays in your account.',
      '¿Desinstalar {name}? Tu compra seguirá en tu cuenta.', 'Désinstaller {name} ? Votre achat reste sur votre compte.'),
    'esta biblioteca': row('this library', 'esta biblioteca', 'cette bibliothèque'),
    'Não foi possível concluir a operação. Tente novamente ou entre em contato com o suporte.': row('Unable to complete the operation.',
      'No se pudo completar la operación.', 'Impossible de terminer l’opération.')
  };
  assert.deepStrictEqual(generator.languages(table), ['en', 'es', 'fr']);
  const sandbox = {
    window: { VT_TRANSLATIONS: table, VT_SYSTEM_LANGUAGE: 'fr_CA' },
    navigator: {},
    document: { documentElement: { classList: { add: function () {} } }, body: null }
  };
  vm.runInNewContext(read('i18n.js'), sandbox);
  const i18n = sandbox.window.VTI18n;
  assert.strictEqual(i18n.language, 'fr');
  assert.strictEqual(sandbox.document.documentElement.lang, 'fr');
  assert.strictEqual(i18n.t('Entrar'), 'Se connecter');
  assert.strictEqual(i18n.dynamic('Deseja desinstalar esta biblioteca? Sua compra continuará na conta.', false),
    'Désinstaller cette bibliothèque ? Votre achat reste sur votre compte.');
  assert.strictEqual(i18n.dynamic('Falha desconhecida', true), 'Impossible de terminer l’opération.');
});

test('the built-in catalogue is one line declaring nine products', () => {
  const text = read('catalog.js');
  const match = /^let products = (\[.*\]);\n$/.exec(text);
  assert.ok(match, 'let products = <array>;\\n');
  const products = JSON.parse(match[1]);
  assert.deepStrictEqual(products.map((entry) => entry.id), [1, 2, 3, 4, 5, 6, 7, 8, 9]);
  for (const entry of products) {
    assert.deepStrictEqual(Object.keys(entry), ['id', 'name', 'version']);
    assert.ok(typeof entry.name === 'string' && entry.name !== '');
    assert.match(entry.version, /^\d+\.\d+\.\d+$/);
  }
});
