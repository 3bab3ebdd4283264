// Localisation of the page. Every text is written in Portuguese and that text is the key of the
// table (window.VT_TRANSLATIONS: key -> {language: text}); the languages are the table's columns.
// A key with slots ({name}, {code}, {more}) is the form of texts that the native side completes.
// The document is translated once here and, outside Portuguese, an observer translates whatever
// the application writes later.
(function () {
  'use strict';

  const table = window.VT_TRANSLATIONS || {};
  const has = Object.prototype.hasOwnProperty;

  // The language of the keys, and the one shown when the table has no column for the user's.
  const SOURCE = 'pt';
  const FALLBACK = 'en';

  function firstText(values) {
    for (let i = 0; i < values.length; i++) {
      if (typeof values[i] === 'string' && values[i] !== '') return values[i];
    }
    return FALLBACK;
  }

  const firstKey = Object.keys(table)[0];
  const columns = firstKey === undefined ? [] : Object.keys(table[firstKey]);

  function languageOf(raw) {
    const code = String(raw).split(/[-_]/)[0].toLowerCase();
    return code === SOURCE || columns.indexOf(code) >= 0 ? code : FALLBACK;
  }

  const preferred = navigator.languages && navigator.languages.length ? navigator.languages[0] : '';
  const language = languageOf(firstText([window.VT_SYSTEM_LANGUAGE, preferred, navigator.language]));
  document.documentElement.lang = language === SOURCE ? 'pt-BR' : language;

  // The words of the row keyed `text` in the page's language, or null when the table has no such
  // row: a row may say exactly its key (a word that English or Spanish share with Portuguese). A
  // key that is not the Portuguese wording (a text the native side writes in English) carries its
  // Portuguese words in a column of its own.
  function lookup(text) {
    if (typeof text !== 'string' || !has.call(table, text)) return null;
    const row = table[text];
    if (!row || typeof row !== 'object') return null;
    if (typeof row[language] === 'string') return row[language];
    return language === SOURCE ? text : null;
  }

  function t(text) {
    const words = lookup(text);
    return words === null ? text : words;
  }

  // Texts made by the native side: names, paths and support codes inside them stay as they are.
  // A slot takes one line ({name}, {code}) or all that follows ({more}); a name that the native
  // side put in place of a missing one is a row of its own.
  const SLOTS = { '{name}': '(.+)', '{code}': '(.+)', '{more}': '([\\s\\S]*)' };
  const SLOT = /(\{name\}|\{code\}|\{more\})/;

  function templateOf(key) {
    const slots = [];
    const source = key.split(SLOT).map(function (piece, i) {
      if (i % 2 === 0) return piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      slots.push(piece);
      return SLOTS[piece];
    }).join('');
    return { key: key, pattern: new RegExp('^' + source + '$'), slots: slots };
  }

  const templates = Object.keys(table).filter(function (key) { return SLOT.test(key); }).map(templateOf);

  // The row `key` in the page's language with its slots filled.
  function fill(key, values) {
    return t(key).replace(new RegExp(SLOT.source, 'g'), function (slot) { return values[slot]; });
  }

  // A text of a keyed form in the page's language; null for any other text.
  function completed(text) {
    for (let i = 0; i < templates.length; i++) {
      const match = templates[i].pattern.exec(text);
      if (!match) continue;
      const values = {};
      templates[i].slots.forEach(function (slot, at) {
        values[slot] = slot === '{name}' ? t(match[at + 1]) : match[at + 1];
      });
      return fill(templates[i].key, values);
    }
    return null;
  }

  const genericError = 'Não foi possível concluir a operação. Tente novamente ou entre em contato com o suporte.';

  // The system's description of an operating-system failure by its error number (this platform's
  // numbers): the key of its row, whose English column holds the system's own words. The number
  // stays beside it.
  const systemErrors = {
    1: 'Operação não permitida',
    2: 'Arquivo ou pasta inexistente',
    4: 'Chamada do sistema interrompida',
    5: 'Erro de entrada/saída',
    9: 'Descritor de arquivo inválido',
    11: 'Recurso temporariamente indisponível',
    12: 'Memória insuficiente',
    13: 'Permissão negada',
    16: 'Dispositivo ou recurso ocupado',
    17: 'Arquivo já existe',
    18: 'Ligação entre dispositivos inválida',
    19: 'Dispositivo inexistente',
    20: 'Não é uma pasta',
    21: 'É uma pasta',
    22: 'Argumento inválido',
    23: 'Arquivos abertos demais no sistema',
    24: 'Arquivos abertos demais',
    26: 'Arquivo de texto ocupado',
    27: 'Arquivo grande demais',
    28: 'Sem espaço disponível no dispositivo',
    30: 'Sistema de arquivos somente leitura',
    31: 'Links demais',
    32: 'Pipe quebrado',
    36: 'Nome de arquivo longo demais',
    38: 'Função não implementada',
    39: 'Pasta não vazia',
    40: 'Links simbólicos demais',
    75: 'Valor grande demais para o tipo de dado',
    95: 'Operação não suportada',
    104: 'Conexão reinicializada pelo outro lado',
    110: 'Tempo de conexão esgotado',
    111: 'Conexão recusada',
    116: 'Identificador de arquivo NFS obsoleto',
    122: 'Cota de disco excedida',
    125: 'Operação cancelada'
  };

  // An operating-system failure names its number and the system's words inside its text: those
  // words are said in the page's language (also in Portuguese) with the number beside them, and a
  // number the page does not know keeps the system's own words.
  function systemText(failure) {
    const known = has.call(systemErrors, failure.errno) ? systemErrors[failure.errno] : null;
    return known ? t(known) + ' (os error ' + failure.errno + ')' : failure.system;
  }

  // What the native side wrote before the system's words: a row of the table, or a row that it
  // completed with a name.
  function lead(text) {
    if (text === '') return text;
    const words = lookup(text);
    if (words !== null) return words;
    for (let j = 0; j < pieces.length; j++) {
      if (text.indexOf(pieces[j]) === 0) return t(pieces[j]) + text.slice(pieces[j].length);
    }
    return text;
  }

  // The text of an operating-system failure; the file it names, after the system's words, stays
  // as it is.
  function osFailure(text, failure) {
    const at = typeof failure.system === 'string' ? text.indexOf(failure.system) : -1;
    if (at < 0) return dynamic(text, true);
    return lead(text.slice(0, at)) + systemText(failure) + text.slice(at + failure.system.length);
  }

  // A support code in place of a failure says what the user can do, in every language, and
  // names the file it concerns when it has one.
  const supportSentence = 'Não foi possível concluir a operação. Tente novamente ou entre em contato com o suporte. Código: {code}.';

  function supportFailure(failure) {
    const sentence = fill(supportSentence, { '{code}': String(failure.code) });
    return typeof failure.path === 'string' ? sentence + ' (' + failure.path + ')' : sentence;
  }

  // Rows that the native side completes with a name, a path or a list: their keys end in a
  // colon and a blank or in an opening bracket.
  const pieces = Object.keys(table).filter(function (key) { return /(: |\()$/.test(key); });

  // A text of the native side in the page's language. `error` says that it reports a failure (a
  // text the table does not know then reads as the generic failure) and `failure` what the
  // controller says of that failure: its kind and, for an operating-system error, its number.
  function dynamic(text, error, failure) {
    if (typeof text !== 'string') return text;
    if (failure && failure.kind === 'os') return osFailure(text, failure);
    if (failure && failure.kind === 'support') return supportFailure(failure);
    const words = lookup(text);
    if (words !== null) return words;
    const filled = completed(text);
    if (filled !== null) return filled;
    if (text.indexOf('\n\n') >= 0) {
      return text.split('\n\n').map(function (paragraph) { return dynamic(paragraph, false); }).join('\n\n');
    }
    // A message about one file ends with that file's path, which stays as it is.
    const named = /^([\s\S]+) \((\/[^\n]*)\)$/.exec(text);
    if (named) return dynamic(named[1], error) + ' (' + named[2] + ')';
    for (let j = 0; j < pieces.length; j++) {
      if (text.length > pieces[j].length && text.indexOf(pieces[j]) === 0) {
        return t(pieces[j]) + text.slice(pieces[j].length);
      }
    }
    // A Portuguese text the table does not know is still the native side's own words.
    if (error && language !== SOURCE) return t(genericError);
    return text;
  }

  const skipped = { SCRIPT: true, STYLE: true, CODE: true, PRE: true, TEXTAREA: true };
  const attributes = ['placeholder', 'title', 'aria-label'];

  function localizeText(node) {
    const value = node.nodeValue;
    const trimmed = value.trim();
    const translated = t(trimmed);
    if (translated === trimmed) return;
    const at = value.indexOf(trimmed);
    node.nodeValue = value.slice(0, at) + translated + value.slice(at + trimmed.length);
  }

  function localize(node) {
    if (node.nodeType === 3) {
      localizeText(node);
      return;
    }
    if (node.nodeType !== 1 || skipped[node.nodeName] || node.hasAttribute('data-no-translate')) return;
    for (let i = 0; i < attributes.length; i++) {
      const value = node.getAttribute(attributes[i]);
      if (value) {
        const translated = t(value);
        if (translated !== value) node.setAttribute(attributes[i], translated);
      }
    }
    for (let child = node.firstChild; child; child = child.nextSibling) localize(child);
  }

  // A text inside a skipped element stays untouched, also when it changes later.
  function insideSkipped(node) {
    for (let element = node.parentNode; element && element.nodeType === 1; element = element.parentNode) {
      if (skipped[element.nodeName] || element.hasAttribute('data-no-translate')) return true;
    }
    return false;
  }

  function observe(records) {
    for (let i = 0; i < records.length; i++) {
      const record = records[i];
      if (record.type === 'childList') {
        for (let j = 0; j < record.addedNodes.length; j++) {
          if (!insideSkipped(record.addedNodes[j])) localize(record.addedNodes[j]);
        }
      } else if (!insideSkipped(record.target)) {
        localize(record.target);
      }
    }
  }

  window.VTI18n = { language: language, t: t, dynamic: dynamic };

  if (language !== SOURCE && document.body) {
    localize(document.body);
    new MutationObserver(observe).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: attributes
    });
  }
  document.documentElement.classList.add('localized');
})();
