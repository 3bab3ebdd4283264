// Every text that the native side hands to the page reads in English and Spanish: the texts are
// taken from the C++ sources themselves, so a new message cannot arrive untranslated. A text is
// found by how it is written, whatever its words: marked where it is written ("..."_tr, for a
// title, a button, a phase or a message held in a constant), held in a constant named *_message
// (or a table named *_messages), or handed straight to what makes a failure (`fail(...)`,
// `Error(...)`, `Error::<kind>(...)`, `naming(<text>, path)` and the `.retold(<text>)` prefix: a
// literal, the std::string of a literal, a named text constant, or a variable, a helper's return
// or a helper's parameter of the same source, followed to the literal it is given); each must be
// a row of the table, or a piece the page completes.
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
const SOURCES = ['desktop/src', 'core/src', 'privileged', 'writer'];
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

const ESCAPES = { n: '\n', t: '\t', r: '\r', '"': '"', "'": "'", '\\': '\\' };

function unescape(body) {
  return body.replace(/\\(.)/g, (whole, code) => (ESCAPES[code] !== undefined ? ESCAPES[code] : code));
}

// The tokens of one C++ source: string literals (adjacent ones joined as the compiler joins
// them; literals that write bytes as escapes are data, not text), names (with their `::`
// qualifiers) and single punctuation characters. Comments, character literals and preprocessor
// lines are skipped.
function tokens(source) {
  const found = [];
  let i = 0;
  let lineStart = true;
  while (i < source.length) {
    const c = source[i];
    if (source.startsWith('//', i) || (lineStart && c === '#')) {
      const end = source.indexOf('\n', i);
      i = end < 0 ? source.length : end;
    } else if (source.startsWith('/*', i)) {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
    } else if (c === '"' || source.startsWith('u8"', i)) {
      const match = /^(?:u8)?"((?:[^"\\\n]|\\.)*)"(_tr\b)?/.exec(source.slice(i, i + 4096));
      const binary = /\\(x|[0-7])/.test(match[1]);
      const last = found[found.length - 1];
      if (last && last.kind === 'text' && !last.marked) {
        last.binary = last.binary || binary;
        last.text += unescape(match[1]);
        last.marked = Boolean(match[2]);
      } else {
        found.push({ kind: 'text', text: unescape(match[1]), binary, marked: Boolean(match[2]) });
      }
      i += match[0].length;
    } else if (c === "'") {
      const match = /^'(?:[^'\\\n]|\\.)*'/.exec(source.slice(i, i + 16));
      found.push({ kind: 'char' });
      i += match ? match[0].length : 1;
    } else if (/[A-Za-z_]/.test(c)) {
      const match = /^[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*/.exec(source.slice(i, i + 512));
      found.push({ kind: 'name', text: match[0] });
      i += match[0].length;
    } else {
      if (!/\s/.test(c)) found.push({ kind: 'mark', text: c });
      i += 1;
    }
    if (c === '\n') lineStart = true;
    else if (!/\s/.test(c)) lineStart = false;
  }
  return found.filter((token) => !token.binary);
}

// The string literals of one C++ source.
function literals(source) {
  return tokens(source).filter((token) => token.kind === 'text').map((token) => token.text);
}

const isMark = (token, mark) => token && token.kind === 'mark' && token.text === mark;
const lastName = (name) => name.split('::').pop();

// Whether the declaration that the name at `at` ends is one of a constant.
function declaredConstant(list, at) {
  for (let i = at - 1; i >= 0 && !['mark', 'text', 'char'].includes(list[i].kind) || i >= 0 && isMark(list[i], '*'); i--) {
    if (list[i].text === 'const' || list[i].text === 'constexpr') return true;
  }
  return false;
}

// The named text constants of one source (`constexpr const char* name = "..."`, `... name{"..."}`
// and the tables `name[] = {"...", ...}`): name -> its texts.
function textConstants(list) {
  const constants = new Map();
  for (let i = 0; i + 1 < list.length; i++) {
    if (list[i].kind !== 'name' || !declaredConstant(list, i)) continue;
    let j = i + 1;
    if (isMark(list[j], '[') && isMark(list[j + 1], ']')) j += 2;
    if (isMark(list[j], '=')) j += 1;
    const texts = [];
    if (isMark(list[j], '{') && list[j + 1] && list[j + 1].kind === 'text') {
      for (j += 1; list[j] && list[j].kind === 'text'; j += 2) {
        texts.push(list[j].text);
        if (!isMark(list[j + 1], ',')) break;
      }
    } else if (j > i + 1 && list[j] && list[j].kind === 'text' && (isMark(list[j + 1], ';') || isMark(list[j + 1], ','))) {
      texts.push(list[j].text);
    }
    if (texts.length) constants.set(list[i].text, texts);
  }
  return constants;
}

// What makes a failure of the text it is handed first: `fail(`, `Error(` or `Error::<kind>(`,
// `naming(<text>, <path>)` (not the method `.naming(<path>)`), and the method `.retold(<text>)`.
function failureRoute(list, i) {
  const token = list[i];
  if (token.kind !== 'name' || !isMark(list[i + 1], '(')) return false;
  const name = lastName(token.text);
  const method = isMark(list[i - 1], '.');
  if (name === 'fail' || name === 'naming') return !method;
  if (name === 'retold') return method;
  return /(^|::)Error(::[a-z]+)?$/.test(token.text);
}

// Names that a declaration or a call starts with but that name no text of their own.
const NOT_HOLDERS = new Set(['return', 'if', 'for', 'while', 'switch', 'catch', 'sizeof', 'throw', 'case', 'else']);

// The index just past the bracket that closes the one at `at`.
function closing(list, at) {
  const pairs = { '(': ')', '{': '}', '[': ']' };
  const open = list[at].text;
  let depth = 0;
  for (let i = at; i < list.length; i++) {
    if (isMark(list[i], open)) depth += 1;
    else if (isMark(list[i], pairs[open]) && --depth === 0) return i + 1;
  }
  return list.length;
}

// The index of the first token of each argument of the call whose bracket opens at `at`.
function argumentStarts(list, at) {
  const end = closing(list, at) - 1;
  const starts = end > at + 1 ? [at + 1] : [];
  for (let i = at + 1; i < end; i++) {
    if (['(', '{', '['].some((open) => isMark(list[i], open))) i = closing(list, i) - 1;
    else if (isMark(list[i], ',')) starts.push(i + 1);
  }
  return starts;
}

// The name each parameter of the declaration whose bracket opens at `at` is given (the last name
// before its default value), in order.
function parameterNames(list, at) {
  const end = closing(list, at) - 1;
  return argumentStarts(list, at).map((start, index, starts) => {
    const stop = index + 1 < starts.length ? starts[index + 1] - 1 : end;
    let name = null;
    for (let i = start; i < stop && !isMark(list[i], '='); i++) if (list[i].kind === 'name') name = list[i].text;
    return name;
  });
}

// The local texts of one source, by name: what a variable is initialised or assigned with
// (`std::string reason = <expression>`, `reason = <expression>`, `std::string reason("...")`),
// what a helper defined there returns (`std::string why() { return <expression>; }`) and what its
// calls there hand a helper's parameter (`gone(const char* why) {...}` called as `gone("...")`),
// each as the index of the first token of every such expression.
function localHolders(list) {
  const variables = new Map();
  const helpers = new Map();
  const parameters = [];
  const add = (map, name, at) => map.set(name, (map.get(name) || []).concat([at]));
  for (let i = 0; i + 1 < list.length; i++) {
    const token = list[i];
    if (token.kind !== 'name' || NOT_HOLDERS.has(token.text)) continue;
    const next = list[i + 1];
    const before = list[i - 1];
    if (isMark(next, '=') && !isMark(list[i + 2], '=') && !(before && before.kind === 'mark' && '=!<>'.includes(before.text))) {
      add(variables, token.text, i + 2);
    } else if ((isMark(next, '(') || isMark(next, '{')) && before && before.kind === 'name' && !NOT_HOLDERS.has(before.text) &&
      list[i + 2] && list[i + 2].kind === 'text') {
      add(variables, token.text, i + 2);
    }
    // A function (`type name(...) {`) or a lambda held by a name (`auto name = [...](...) {`).
    const lambda = isMark(next, '=') && isMark(list[i + 2], '[');
    const open = lambda ? closing(list, i + 2) : i + 1;
    if (!isMark(list[open], '(')) continue;
    let body = closing(list, open);
    while (list[body] && list[body].kind === 'name' && ['const', 'noexcept', 'override', 'mutable'].includes(list[body].text)) body += 1;
    const typed = before && (before.kind === 'name' || ['*', '&', '>'].some((mark) => isMark(before, mark)));
    if (!isMark(list[body], '{') || !(lambda || typed)) continue;
    const end = closing(list, body);
    for (let j = body + 1; j < end; j++) if (list[j].kind === 'name' && list[j].text === 'return') add(helpers, lastName(token.text), j + 1);
    parameterNames(list, open).forEach((name, position) => name && parameters.push({ helper: lastName(token.text), name, position }));
  }
  for (const { helper, name, position } of parameters) {
    for (let i = 0; i + 1 < list.length; i++) {
      if (list[i].kind !== 'name' || lastName(list[i].text) !== helper || !isMark(list[i + 1], '(')) continue;
      const start = argumentStarts(list, i + 1)[position];
      if (start !== undefined) add(variables, name, start);
    }
  }
  return { variables, helpers };
}

// The texts that the expression starting at `at` holds first: a literal, the std::string of one,
// a named text constant, a variable of this source or what a helper of this source returns.
function expressionTexts(list, at, constants, local, seen) {
  let first = list[at];
  while (first && first.kind === 'name' && /^(std::)?(string(_view)?|move)$/.test(first.text) && isMark(list[at + 1], '(')) {
    at += 2;
    first = list[at];
  }
  if (!first) return [];
  if (first.kind === 'text') return [first.text];
  if (first.kind !== 'name' || seen.has(first.text)) return [];
  const name = lastName(first.text);
  if (constants.has(name)) return constants.get(name);
  const starts = isMark(list[at + 1], '(') ? local.helpers.get(name) : local.variables.get(first.text);
  if (!starts) return [];
  const inner = new Set(seen).add(first.text);
  return starts.flatMap((start) => expressionTexts(list, start, constants, local, inner));
}

// The texts that one source hands on to the page, given the text constants of all sources: every
// marked text, every constant named *_message (or a table named *_messages), and what every
// failure is made of — the literal, the std::string of a literal, the named constant, the
// variable or the helper's return that a failure's maker is handed first.
function declaredMessages(list, constants) {
  const found = list.filter((token) => token.kind === 'text' && token.marked && token.text !== '').map((token) => token.text);
  for (const [name, texts] of textConstants(list)) if (/_messages?$/.test(name)) found.push(...texts);
  const local = localHolders(list);
  for (let i = 0; i < list.length; i++) {
    if (failureRoute(list, i)) found.push(...expressionTexts(list, i + 2, constants, local, new Set()));
  }
  return found;
}

// A piece that the native side joins with a name, a path or a code (it starts or ends with a
// blank, an opening bracket, a colon, a hyphen or a backtick, or starts with a question mark).
function isPiece(text) {
  return /^[\s?,]|[\s(:`-]$/.test(text);
}

const sources = SOURCES.flatMap(sourceFiles).map((file) => ({ file, tokens: tokens(fs.readFileSync(path.join(ROOT, file), 'utf8')) }));

// Every text handed on to the page, by where it is written.
function nativeTextsOf(sourceList) {
  const constants = new Map();
  for (const source of sourceList) {
    for (const [name, texts] of textConstants(source.tokens)) constants.set(name, (constants.get(name) || []).concat(texts));
  }
  const found = new Map();
  for (const source of sourceList) {
    for (const text of declaredMessages(source.tokens, constants)) if (!found.has(text)) found.set(text, source.file);
  }
  return found;
}

const nativeTexts = nativeTextsOf(sources);

// The whole texts without a row of the table.
function missingRows(texts, table) {
  return [...texts].filter(([text]) => !isPiece(text) && !Object.prototype.hasOwnProperty.call(table, text))
    .map(([text, file]) => file + ': ' + JSON.stringify(text));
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
  '\n\nContinue somente se esta for uma cópia da sua biblioteca.':
    'Não foi possível confirmar com o servidor que esta cópia é da biblioteca Luar Choir.\n\nA cópia contém a biblioteca Luar Choir (HU LC, JDX lc).\n\n/Users/ana/Backups/Luar Choir\n\nContinue somente se esta for uma cópia da sua biblioteca.',
  'Não foi possível concluir a operação (': 'Não foi possível concluir a operação (defaults)',
  'Feche os aplicativos antes de continuar: ': 'Feche os aplicativos antes de continuar: ableton live, logic pro',
  'Link não permitido na origem: ': 'Link não permitido na origem: /Users/ana/Luar Choir/Samples/a.ncw',
  'Sample não resolvido: ': 'Sample não resolvido: kick.ncw',
  'Sample ambíguo: ': 'Sample ambíguo: kick.ncw (/Users/Shared/Luar Choir/Instruments/Kit.nki)',
  'O disco de destino ': 'O disco de destino /Volumes/SAMPLES não aceita o nome de arquivo “Samples/Zz/take:1.wav”.',
  ' não aceita o nome de arquivo “': 'O disco de destino /Volumes/SAMPLES não aceita o nome de arquivo “Samples/Zz/take:1.wav”.',
  ' não distingue estes nomes: “': 'O disco de destino /Volumes/SAMPLES não distingue estes nomes: “Samples/Arco.wav”, “Samples/arco.wav”',
  'Um item que não pertence à biblioteca está no lugar de um arquivo ou pasta da nova versão: ':
    'Um item que não pertence à biblioteca está no lugar de um arquivo ou pasta da nova versão: /Users/Shared/Luar Choir/Samples/Extra/mine.wav',
  'Campo NICNT ausente ou ambíguo: ': 'Campo NICNT ausente ou ambíguo: Name',
  'Campo NICNT inválido: ': 'Campo NICNT inválido: HU',
  'Ambiguous sample: ': 'Ambiguous sample: kick.ncw',
  'cannot open display: ': 'cannot open display: :99',
  'Esta pasta contém outra biblioteca: ': 'Esta pasta contém outra biblioteca: Luar Choir (/Users/Shared/Libs/Cordas)',
  'Esta cópia contém outra biblioteca: ': 'Esta cópia contém outra biblioteca: Luar Choir (/Users/ana/Backups/Cordas)',
  'A pasta desta biblioteca contém outra biblioteca: ':
    'A pasta desta biblioteca contém outra biblioteca: Luar Choir (/Users/Shared/Libs/Cordas)',
  'O NICNT desta pasta não pôde ser lido e não é desta biblioteca: ':
    'O NICNT desta pasta não pôde ser lido e não é desta biblioteca: Cordas.nicnt (/Users/Shared/Libs/Cordas)',
  'Este destino fica dentro de outra biblioteca: ':
    'Este destino fica dentro de outra biblioteca: Luar Choir (/Users/Shared/Libs/Luar Choir)',
  'Este destino contém outra biblioteca: ':
    'Este destino contém outra biblioteca: Luar Choir (/Users/Shared/Libs/Cordas/Samples/Luar Choir)',
  'Os registros do Kontakt desta biblioteca são da instalação em outra pasta e ficam como estão; nada dela será alterado: ':
    'Os registros do Kontakt desta biblioteca são da instalação em outra pasta e ficam como estão; nada dela será alterado: /Users/Shared/Outros/Cordas'
};

// Pieces of the technical failures in English that the page shows, in English and Spanish, as the
// generic failure (the detail is for support, read in the Portuguese page).
const GENERIC = ['Image dimensions ', 'Image of ', 'invalid type: expected ', 'invalid type for `', 'missing field `',
  'malformed XML at byte ', 'duplicate field `', 'nesting deeper than '];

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

test('the sources hand the page texts by where they are written, whatever their words, and pieces', () => {
  for (const text of ['O NICNT selecionado pertence a outra biblioteca.', 'Conta inválida', 'Manifesto ausente',
    'Invalid NKR header', 'Feche os aplicativos antes de continuar: ', 'Instalação limpa', 'Escolha a pasta',
    'Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em contato com o suporte. Código: VT-201-']) {
    assert.ok(nativeTexts.has(text), JSON.stringify(text));
  }
  for (const text of ['com.quellhaven.vantoria', 'no reply head', '¿Dónde deseas instalar ']) {
    assert.ok(!nativeTexts.has(text), JSON.stringify(text));
  }
  assert.deepStrictEqual(literals('f("a" /* "b" */ "c", \'"\', "d\\n" // "e"\n "g")'), ['ac', 'd\ng']);
});

test('a text without a row is found on every way it reaches the page', () => {
  // One text of each way, none of them a row, and none with an accent or a Portuguese word.
  const fixture = [
    'constexpr const char* gone = "Gone away";',
    'constexpr const char* moved_message = "Moved elsewhere";',
    'const char* some_messages[] = {"One", "Two"};',
    'constexpr const char* label = "Keep both"_tr;',
    'Result<void> f() {',
    '  if (a) return fail(gone);',
    '  if (b) return fail(std::string("Three ") + x);',
    '  if (c) return fail(Error::malformed(gone));',
    '  if (d) return fail(vantoria_core::Error::transport("Link down"));',
    '  if (e) return fail(Error("Plain refusal"));',
    '  if (g) return fail(kontakt::naming("Record bad", path));',
    '  if (h) return fail(std::move(error).retold("Before it: "));',
    '  if (i) return fail(std::move(error).naming(path_text));',
    '  app.progress(id, 5, "scan", "Scanning now"_tr);',
    '  report("Counting" " files"_tr, 1);',
    '  std::string reason = "Read failed";',
    '  if (j) return fail(reason);',
    '  if (k) return fail(Error::malformed(why()));',
    '  return fail("Four");',
    '}',
    'std::string why() { if (z) return "Bad header"; return std::string("Bad footer"); }',
    'Error gone(int code, const char* fallback = nullptr) { return Error::refused(fallback); }',
    'Error lost() { return Error(gone(5, "Lost track")); }',
    'auto refused = [&](const char* text) { return fail(Error(text).naming(path)); };',
    'Result<void> odd() { return refused("Odd entry"); }'
  ].join('\n');
  const found = nativeTextsOf([{ file: 'fixture.cpp', tokens: tokens(fixture) }]);
  assert.deepStrictEqual(missingRows(found, {}).sort(), ['Moved elsewhere', 'One', 'Two', 'Keep both', 'Scanning now', 'Counting files',
    'Gone away', 'Link down', 'Plain refusal', 'Record bad', 'Four', 'Read failed', 'Bad header', 'Bad footer', 'Lost track', 'Odd entry'].map((text) => 'fixture.cpp: ' + JSON.stringify(text)).sort());
  // A piece is completed by the page, not a row of its own.
  assert.ok(found.has('Three ') && found.has('Before it: '));
});

test('every whole native text has its English and Spanish row', () => {
  const table = generator.readTable(fs.readFileSync(generator.SOURCE, 'utf8'));
  assert.deepStrictEqual(missingRows(nativeTexts, table), [], 'add these rows to tools/translations/translations.json');
});

test('every piece of a native text reads in English and Spanish once it is completed', () => {
  const pieces = [...nativeTexts.keys()].filter(isPiece);
  const unknown = pieces.filter((piece) => !Object.prototype.hasOwnProperty.call(COMPLETED, piece) && !GENERIC.includes(piece));
  assert.deepStrictEqual(unknown, [], 'say in COMPLETED how the native side completes these pieces');
  const table = generator.readTable(fs.readFileSync(generator.SOURCE, 'utf8'));
  for (const language of ['en', 'es']) {
    const i18n = pageTranslator(language);
    const generic = i18n.dynamic('Falha desconhecida', true);
    for (const piece of GENERIC.filter((text) => pieces.includes(text))) {
      assert.strictEqual(i18n.dynamic(piece + '1', true), generic, language + ': ' + JSON.stringify(piece));
    }
    for (const piece of pieces.filter((text) => !GENERIC.includes(text))) {
      const shown = i18n.dynamic(COMPLETED[piece], true);
      assert.notStrictEqual(shown, generic, language + ': ' + JSON.stringify(COMPLETED[piece]));
      // A piece written in English reads as it stands in the English page.
      if (table[piece] && table[piece][language] === piece) continue;
      for (const line of piece.split('\n').map((part) => part.replace(/^[\s?:(-]+|[\s:(-]+$/g, '')).filter((part) => part.length > 3)) {
        assert.ok(!shown.includes(line), language + ': ' + JSON.stringify(shown) + ' still holds ' + JSON.stringify(line));
      }
    }
  }
});
