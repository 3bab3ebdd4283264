// Localisation of the page. Every text is written in Portuguese and that text is the key of the
// table (window.VT_TRANSLATIONS: key -> [English, Spanish]). The document is translated once
// here and, outside Portuguese, an observer translates whatever the application writes later.
(function () {
  'use strict';

  var table = window.VT_TRANSLATIONS || {};
  var has = Object.prototype.hasOwnProperty;

  function firstText(values) {
    for (var i = 0; i < values.length; i++) {
      if (typeof values[i] === 'string' && values[i] !== '') return values[i];
    }
    return 'en';
  }

  function languageOf(raw) {
    if (/^pt([-_]|$)/i.test(raw)) return 'pt';
    if (/^es([-_]|$)/i.test(raw)) return 'es';
    return 'en';
  }

  var preferred = navigator.languages && navigator.languages.length ? navigator.languages[0] : '';
  var language = languageOf(firstText([window.VT_SYSTEM_LANGUAGE, preferred, navigator.language]));
  var column = language === 'es' ? 1 : 0;
  document.documentElement.lang = language === 'pt' ? 'pt-BR' : language;

  function t(text) {
    if (language === 'pt' || typeof text !== 'string') return text;
    if (has.call(table, text) && Array.isArray(table[text]) && typeof table[text][column] === 'string') {
      return table[text][column];
    }
    return text;
  }

  // Texts made by the native side: names, paths and support codes inside them stay as they are.
  var patterns = [
    [/^Deseja desinstalar (.+)\? Sua compra continuará na conta\.$/,
      'Uninstall $1? Your purchase stays in your account.',
      '¿Desinstalar $1? Tu compra seguirá en tu cuenta.'],
    [/^Onde deseja instalar (.+)\?$/,
      'Where would you like to install $1?',
      '¿Dónde deseas instalar $1?'],
    [/^Deseja desinstalar (.+)\? A pasta será enviada à Lixeira\. Se não houver capacidade, o sistema pedirá confirmação para excluí-la permanentemente\. Sua compra continuará na conta\.(\s*[\s\S]*)$/,
      'Uninstall $1? The folder will be moved to Trash. If there is not enough capacity, the system will ask before permanently deleting it. Your purchase stays in your account.$2',
      '¿Desinstalar $1? La carpeta se moverá a la papelera. Si no hay capacidad suficiente, el sistema pedirá confirmación antes de eliminarla permanentemente. Tu compra seguirá en tu cuenta.$2'],
    [/^Não foi possível concluir a instalação\. Tente novamente\. Se o problema persistir, entre em contato com o suporte\. Código: (VT-[0-9-]+)\.$/,
      'Unable to complete the installation. Try again or contact support. Code: $1.',
      'No se pudo completar la instalación. Inténtalo de nuevo o contacta con soporte. Código: $1.']
  ];

  var genericError = [
    'Unable to complete the operation. Try again or contact support.',
    'No se pudo completar la operación. Inténtalo de nuevo o contacta con soporte.'
  ];

  function dynamic(text, error) {
    if (language === 'pt' || typeof text !== 'string') return text;
    var translated = t(text);
    if (translated !== text) return translated;
    for (var i = 0; i < patterns.length; i++) {
      if (patterns[i][0].test(text)) return text.replace(patterns[i][0], patterns[i][1 + column]);
    }
    if (text.indexOf('\n\n') >= 0) {
      return text.split('\n\n').map(function (paragraph) { return dynamic(paragraph, false); }).join('\n\n');
    }
    // A message about one file ends with that file's path, which stays as it is.
    var named = /^([\s\S]+) \((\/[^\n]*)\)$/.exec(text);
    if (named) return dynamic(named[1], error) + ' (' + named[2] + ')';
    if (error) return genericError[column];
    return text;
  }

  var skipped = { SCRIPT: true, STYLE: true, CODE: true, PRE: true, TEXTAREA: true };
  var attributes = ['placeholder', 'title', 'aria-label'];

  function localizeText(node) {
    var value = node.nodeValue;
    var trimmed = value.trim();
    var translated = t(trimmed);
    if (translated === trimmed) return;
    var at = value.indexOf(trimmed);
    node.nodeValue = value.slice(0, at) + translated + value.slice(at + trimmed.length);
  }

  function localize(node) {
    if (node.nodeType === 3) {
      localizeText(node);
      return;
    }
    if (node.nodeType !== 1 || skipped[node.nodeName] || node.hasAttribute('data-no-translate')) return;
    for (var i = 0; i < attributes.length; i++) {
      var value = node.getAttribute(attributes[i]);
      if (value) {
        var translated = t(value);
        if (translated !== value) node.setAttribute(attributes[i], translated);
      }
    }
    for (var child = node.firstChild; child; child = child.nextSibling) localize(child);
  }

  // A text inside a skipped element stays untouched, also when it changes later.
  function insideSkipped(node) {
    for (var element = node.parentNode; element && element.nodeType === 1; element = element.parentNode) {
      if (skipped[element.nodeName] || element.hasAttribute('data-no-translate')) return true;
    }
    return false;
  }

  function observe(records) {
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      if (record.type === 'childList') {
        for (var j = 0; j < record.addedNodes.length; j++) {
          if (!insideSkipped(record.addedNodes[j])) localize(record.addedNodes[j]);
        }
      } else if (!insideSkipped(record.target)) {
        localize(record.target);
      }
    }
  }

  window.VTI18n = { language: language, t: t, dynamic: dynamic };

  if (language !== 'pt' && document.body) {
    localize(document.body);
    new MutationObserver(observe).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: attributes
    });
  }
})();
