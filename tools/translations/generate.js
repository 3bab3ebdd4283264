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

// Reads the source and checks its shape: an object of Portuguese keys, each with exactly two
// texts (English, Spanish), written canonically (two blanks per level, final line feed), so that
// a duplicated key or hand formatting cannot slip past.
function readTable(sourceText) {
  const table = JSON.parse(sourceText);
  if (table === null || typeof table !== 'object' || Array.isArray(table)) {
    throw new Error('the table must be a JSON object');
  }
  for (const key of Object.keys(table)) {
    const row = table[key];
    if (!Array.isArray(row) || row.length !== 2 || row.some((text) => typeof text !== 'string')) {
      throw new Error('row ' + JSON.stringify(key) + ' must hold exactly two texts');
    }
  }
  if (JSON.stringify(table, null, 2) + '\n' !== sourceText) {
    throw new Error('translations.json is not in canonical form (or holds a duplicate key)');
  }
  return table;
}

// The page copy: one line of script, a blank after each colon and comma of the JSON.
function pageCopy(table) {
  const rows = Object.keys(table).map(
    (key) => JSON.stringify(key) + ': [' + table[key].map((text) => JSON.stringify(text)).join(', ') + ']');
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

module.exports = { readTable, pageCopy, SOURCE, PAGE_COPY };

if (require.main === module) {
  main();
}
