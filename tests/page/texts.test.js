// Every Portuguese text that the native side can hand to the page reads in English and Spanish:
// the texts are taken from the C++ sources themselves, so a new message cannot arrive untranslated.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const generator = require('../../tools/translations/generate.js');

const ROOT = path.join(__dirname, '..', '..');
// The folders whose texts reach the page. The locale module is left out: it holds the
// translations themselves, not messages.
const SOURCES = ['desktop/src', 'core/src', 'privileged'];
const NOT_MESSAGES = [path.join('desktop', 'src', 'locale')];

function sourceFiles(folder) {
  const found = [];
  for (const entry of fs.readdirSync(path.join(ROOT, folder), { withFileTypes: true })) {
    const relative = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      if (!NOT_MESSAGES.includes(relative)) found.push(...sourceFiles(relative));
    } else if (/\.(cpp|hpp)$/.test(entry.name)) {
      found.push(relative);
    }
  }
  return found;
}

const BYTES = {};
const ESCAPES = { n: '\n', t: '\t', r: '\r', '"': '"', "'": "'", '\\': '\\' };

function unescape(body) {
  return body.replace(/\\(.)/g, (whole, code) => (ESCAPES[code] !== undefined ? ESCAPES[code] : code));
}

// The string literals of one C++ source, adjacent literals joined as the compiler joins them;
// comments and character literals are skipped.
function literals(source) {
  const texts = [];
  let pending = null;
  let i = 0;
  const flush = () => {
    if (pending !== null && pending !== BYTES) texts.push(pending);
    pending = null;
  };
  while (i < source.length) {
    if (source.startsWith('//', i)) {
      const end = source.indexOf('\n', i);
      i = end < 0 ? source.length : end;
    } else if (source.startsWith('/*', i)) {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
    } else if (source[i] === '"' || source.startsWith('u8"', i)) {
      const match = /^(?:u8)?"((?:[^"\\\n]|\\.)*)"/.exec(source.slice(i, i + 4096));
      // Bytes written as escapes are data, not text.
      const binary = /\\(x|[0-7])/.test(match[1]);
      pending = binary || pending === BYTES ? BYTES : (pending || '') + unescape(match[1]);
      i += match[0].length;
    } else if (source[i] === "'") {
      const match = /^'(?:[^'\\\n]|\\.)*'/.exec(source.slice(i, i + 16));
      flush();
      i += match ? match[0].length : 1;
    } else {
      if (!/\s/.test(source[i])) flush();
      i += 1;
    }
  }
  flush();
  return texts;
}

// Portuguese: a letter with a diacritic, or a word that English and code do not use.
const PORTUGUESE_WORDS = new Set(['de', 'do', 'da', 'dos', 'das', 'não', 'um', 'uma', 'em', 'na', 'nas', 'nos', 'para',
  'sem', 'ou', 'ao', 'pelo', 'pela', 'este', 'esta', 'seu', 'sua', 'ausente', 'demais', 'pasta', 'arquivo']);

function isPortuguese(text) {
  if (!/[a-zA-Z]/.test(text) || /^[\w.\/-]+$/.test(text) && !/\s/.test(text) && /[._\/]/.test(text)) return false;
  if (/[à-úÀ-Ú]/.test(text)) return !/^¿/.test(text);
  return (text.toLowerCase().match(/[a-z]+/g) || []).some((word) => PORTUGUESE_WORDS.has(word));
}

// A piece that the native side joins with a name, a path or a code (it starts or ends with a
// blank, an opening bracket, a colon or a hyphen, or starts with a question mark).
function isPiece(text) {
  return /^[\s?,]|[\s(:-]$/.test(text);
}

const nativeTexts = new Map();
for (const folder of SOURCES) {
  for (const file of sourceFiles(folder)) {
    for (const text of literals(fs.readFileSync(path.join(ROOT, file), 'utf8'))) {
      if (isPortuguese(text) && !nativeTexts.has(text)) nativeTexts.set(text, file);
    }
  }
}

// How the native side completes each piece (names, paths and codes are examples).
const COMPLETED = {
  'Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em contato com o suporte. Código: VT-201-':
    'Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em contato com o suporte. Código: VT-201-107-002.',
  'Onde deseja instalar a ': 'Onde deseja instalar a Luar Choir?',
  'Deseja desinstalar ': 'Deseja desinstalar Luar Choir? Sua compra continuará na conta.',
  '? Sua compra continuará na conta.\n\nMarque a opção abaixo para enviar a pasta à Lixeira. Desmarcada, a pasta será mantida no disco. Se a Lixeira não comportar a pasta, o sistema pedirá confirmação antes de excluir permanentemente.\n\n':
    'Deseja desinstalar Luar Choir? Sua compra continuará na conta.\n\nMarque a opção abaixo para enviar a pasta à Lixeira. Desmarcada, a pasta será mantida no disco. Se a Lixeira não comportar a pasta, o sistema pedirá confirmação antes de excluir permanentemente.\n\n/Users/Shared/Luar Choir',
  '\n\nAtualizar copia apenas arquivos diferentes ou ausentes. Instalação limpa move a pasta atual inteira para a Lixeira.':
    '/Users/Shared/Luar Choir\n\nAtualizar copia apenas arquivos diferentes ou ausentes. Instalação limpa move a pasta atual inteira para a Lixeira.',
  'Não foi possível concluir a operação (': 'Não foi possível concluir a operação (defaults)',
  'Feche os aplicativos antes de continuar: ': 'Feche os aplicativos antes de continuar: ableton live, logic pro',
  'Link não permitido na origem: ': 'Link não permitido na origem: /Users/ana/Luar Choir/Samples/a.ncw',
  'Sample não resolvido: ': 'Sample não resolvido: kick.ncw',
  'Campo NICNT ausente ou ambíguo: ': 'Campo NICNT ausente ou ambíguo: Name',
  'Campo NICNT inválido: ': 'Campo NICNT inválido: HU'
};

function pageTranslator(language) {
  const sandbox = {
    window: { VT_SYSTEM_LANGUAGE: language },
    navigator: {},
    document: { documentElement: { classList: { add: function () {} } }, body: null }
  };
  vm.runInNewContext(fs.readFileSync(path.join(ROOT, 'ui', 'translations.js'), 'utf8'), sandbox);
  vm.runInNewContext(fs.readFileSync(path.join(ROOT, 'ui', 'i18n.js'), 'utf8'), sandbox);
  return sandbox.window.VTI18n;
}

test('the sources hand the page texts of both kinds, whole and pieces', () => {
  // The extraction itself: a message of each kind is found, code words and Spanish are not.
  for (const text of ['Conta inválida', 'Manifesto ausente', 'Feche os aplicativos antes de continuar: ',
    'Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em contato com o suporte. Código: VT-201-']) {
    assert.ok(nativeTexts.has(text), JSON.stringify(text));
  }
  for (const text of ['com.quellhaven.vantoria', 'no reply head', '¿Dónde deseas instalar ', 'Invalid NKR header']) {
    assert.ok(!nativeTexts.has(text), JSON.stringify(text));
  }
  assert.deepStrictEqual(literals('f("a" /* "b" */ "c", \'"\', "d\\n" // "e"\n "g")'), ['ac', 'd\ng']);
});

test('every whole native text has its English and Spanish row', () => {
  const table = generator.readTable(fs.readFileSync(generator.SOURCE, 'utf8'));
  const missing = [...nativeTexts].filter(([text]) => !isPiece(text) && !Object.prototype.hasOwnProperty.call(table, text))
    .map(([text, file]) => file + ': ' + JSON.stringify(text));
  assert.deepStrictEqual(missing, [], 'add these rows to tools/translations/translations.json');
});

test('every piece of a native text reads in English and Spanish once it is completed', () => {
  const pieces = [...nativeTexts.keys()].filter(isPiece);
  const unknown = pieces.filter((piece) => !Object.prototype.hasOwnProperty.call(COMPLETED, piece));
  assert.deepStrictEqual(unknown, [], 'say in COMPLETED how the native side completes these pieces');
  for (const language of ['en', 'es']) {
    const i18n = pageTranslator(language);
    const generic = i18n.dynamic('Falha desconhecida', true);
    for (const piece of pieces) {
      const shown = i18n.dynamic(COMPLETED[piece], true);
      assert.notStrictEqual(shown, generic, language + ': ' + JSON.stringify(COMPLETED[piece]));
      for (const line of piece.split('\n').map((part) => part.replace(/^[\s?:(-]+|[\s:(-]+$/g, '')).filter((part) => part.length > 3)) {
        assert.ok(!shown.includes(line), language + ': ' + JSON.stringify(shown) + ' still holds ' + JSON.stringify(line));
      }
    }
  }
});
