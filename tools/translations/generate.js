#!/usr/bin/env node
// Writes the page's copy of the translation table (ui/translations.js) from its single source,
// translations.json beside this file, which the native side embeds as it stands.
//
//   node tools/translations/generate.js          rewrite ui/translations.js
//   node tools/translations/generate.js --check  exit 1 when ui/translations.js is out of date
'use strict';

const fs = require('fs');
const path = require('path');

const SOURCE = path.join(__dirname, 'translations.json');
const PAGE_COPY = path.join(__dirname, '..', '..', 'ui', 'translations.js');

// Reads the source and checks its shape: an object of Portuguese keys, each row an object from
// language code to text with the same languages as every other row (a language is one column),
// written canonically (two blanks per level, final line feed), so that a duplicated key, a
// missing text or hand formatting cannot slip past.
//
// A key is the Portuguese wording of its text, except for the texts that the native side writes
// in English: such a row says so by its English column, which holds its key, and it carries its
// Portuguese words in the column "pt".
function readTable(sourceText) {
  const table = JSON.parse(sourceText);
  if (table === null || typeof table !== 'object' || Array.isArray(table)) {
    throw new Error('the table must be a JSON object');
  }
  const keys = Object.keys(table);
  const columns = keys.length ? languagesOf(table[keys[0]], keys[0]) : [];
  for (const key of keys) {
    const row = languagesOf(table[key], key);
    if (row.join() !== columns.join() || [...row, ...portuguese(table[key])].some((language) => typeof table[key][language] !== 'string')) {
      throw new Error('row ' + JSON.stringify(key) + ' must hold one text for each of ' + columns.join(', '));
    }
    if (table[key][ENGLISH] === key && !portuguese(table[key]).length) {
      throw new Error('row ' + JSON.stringify(key) + ' is keyed by its English words: give it its Portuguese words ("' + SOURCE_LANGUAGE + '")');
    }
  }
  if (JSON.stringify(table, null, 2) + '\n' !== sourceText) {
    throw new Error('translations.json is not in canonical form (or holds a duplicate key)');
  }
  return table;
}

const SOURCE_LANGUAGE = 'pt';
const ENGLISH = 'en';

// The translations of a row: its languages besides the Portuguese words of an English key.
function languagesOf(row, key) {
  if (row === null || typeof row !== 'object' || Array.isArray(row) || !Object.keys(row).length) {
    throw new Error('row ' + JSON.stringify(key) + ' must be an object from language to text');
  }
  return Object.keys(row).filter((language) => language !== SOURCE_LANGUAGE);
}

function portuguese(row) {
  return Object.prototype.hasOwnProperty.call(row, SOURCE_LANGUAGE) ? [SOURCE_LANGUAGE] : [];
}

// The languages of the table besides Portuguese, the language of its keys.
function languages(table) {
  const keys = Object.keys(table);
  return keys.length ? languagesOf(table[keys[0]], keys[0]) : [];
}

// The page copy: one line of script, a blank after each colon and comma of the JSON.
function pageCopy(table) {
  const rows = Object.keys(table).map((key) => JSON.stringify(key) + ': {' + Object.keys(table[key]).map(
    (language) => JSON.stringify(language) + ': ' + JSON.stringify(table[key][language])).join(', ') + '}');
  return 'window.VT_TRANSLATIONS = {' + rows.join(', ') + '};\n';
}

function main() {
  const expected = pageCopy(readTable(fs.readFileSync(SOURCE, 'utf8')));
  if (process.argv.includes('--check')) {
    const actual = fs.existsSync(PAGE_COPY) ? fs.readFileSync(PAGE_COPY, 'utf8') : '';
    if (actual !== expected) {
      console.error('ui/translations.js is out of date: run node tools/translations/generate.js');
      process.exit(1);
    }
    return;
  }
  fs.writeFileSync(PAGE_COPY, expected);
}

module.exports = { readTable, languages, pageCopy, SOURCE, PAGE_COPY };

if (require.main === module) {
  main();
}
