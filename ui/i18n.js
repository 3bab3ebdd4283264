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

  // The system's description of an operating-system failure, by its error number (this
  // platform's numbers): Portuguese, English, Spanish. The number stays beside it.
  var systemErrors = {
    1: ['Operação não permitida', 'Operation not permitted', 'Operación no permitida'],
    2: ['Arquivo ou pasta inexistente', 'No such file or directory', 'No existe el archivo o la carpeta'],
    4: ['Chamada do sistema interrompida', 'Interrupted system call', 'Llamada al sistema interrumpida'],
    5: ['Erro de entrada/saída', 'Input/output error', 'Error de entrada/salida'],
    9: ['Descritor de arquivo inválido', 'Bad file descriptor', 'Descriptor de archivo no válido'],
    11: ['Recurso temporariamente indisponível', 'Resource temporarily unavailable', 'Recurso no disponible temporalmente'],
    12: ['Memória insuficiente', 'Cannot allocate memory', 'No hay memoria suficiente'],
    13: ['Permissão negada', 'Permission denied', 'Permiso denegado'],
    16: ['Dispositivo ou recurso ocupado', 'Device or resource busy', 'Dispositivo o recurso ocupado'],
    17: ['Arquivo já existe', 'File exists', 'El archivo ya existe'],
    18: ['Ligação entre dispositivos inválida', 'Invalid cross-device link', 'Enlace entre dispositivos no válido'],
    19: ['Dispositivo inexistente', 'No such device', 'No existe el dispositivo'],
    20: ['Não é uma pasta', 'Not a directory', 'No es una carpeta'],
    21: ['É uma pasta', 'Is a directory', 'Es una carpeta'],
    22: ['Argumento inválido', 'Invalid argument', 'Argumento no válido'],
    23: ['Arquivos abertos demais no sistema', 'Too many open files in system', 'Demasiados archivos abiertos en el sistema'],
    24: ['Arquivos abertos demais', 'Too many open files', 'Demasiados archivos abiertos'],
    26: ['Arquivo de texto ocupado', 'Text file busy', 'Archivo de texto ocupado'],
    27: ['Arquivo grande demais', 'File too large', 'Archivo demasiado grande'],
    28: ['Sem espaço disponível no dispositivo', 'No space left on device', 'No queda espacio en el dispositivo'],
    30: ['Sistema de arquivos somente leitura', 'Read-only file system', 'Sistema de archivos de solo lectura'],
    31: ['Links demais', 'Too many links', 'Demasiados enlaces'],
    32: ['Pipe quebrado', 'Broken pipe', 'Tubería rota'],
    36: ['Nome de arquivo longo demais', 'File name too long', 'Nombre de archivo demasiado largo'],
    38: ['Função não implementada', 'Function not implemented', 'Función no implementada'],
    39: ['Pasta não vazia', 'Directory not empty', 'La carpeta no está vacía'],
    40: ['Links simbólicos demais', 'Too many levels of symbolic links', 'Demasiados niveles de enlaces simbólicos'],
    75: ['Valor grande demais para o tipo de dado', 'Value too large for defined data type', 'Valor demasiado grande para el tipo de datos'],
    95: ['Operação não suportada', 'Operation not supported', 'Operación no admitida'],
    104: ['Conexão reinicializada pelo outro lado', 'Connection reset by peer', 'Conexión reiniciada por el otro extremo'],
    110: ['Tempo de conexão esgotado', 'Connection timed out', 'Tiempo de conexión agotado'],
    111: ['Conexão recusada', 'Connection refused', 'Conexión rechazada'],
    116: ['Identificador de arquivo NFS obsoleto', 'Stale file handle', 'Identificador de archivo obsoleto'],
    122: ['Cota de disco excedida', 'Disk quota exceeded', 'Cuota de disco superada'],
    125: ['Operação cancelada', 'Operation canceled', 'Operación cancelada']
  };
  var systemColumn = language === 'pt' ? 0 : column + 1;

  // Says the system part of every operating-system failure inside the text in the page's
  // language; it stands at the start of the text or after a colon.
  function systemWords(text) {
    return text.replace(/(^|: )([^:()\n]*) \(os error (\d+)\)/g, function (whole, lead, words, number) {
      var known = has.call(systemErrors, number) ? systemErrors[number] : null;
      return known ? lead + known[systemColumn] + ' (os error ' + number + ')' : whole;
    });
  }

  // A support code on its own says what the user can do, in every language.
  var supportCode = /^(VT-D1-[0-9]+-[0-9]+-[0-9]+)( \(\/[^\n]*\))?$/;
  var supportSentence = [
    'Não foi possível concluir a operação. Tente novamente ou entre em contato com o suporte. Código: ',
    'Unable to complete the operation. Try again or contact support. Code: ',
    'No se pudo completar la operación. Inténtalo de nuevo o contacta con soporte. Código: '
  ];

  function withSupportCode(text) {
    var code = supportCode.exec(text);
    return code ? supportSentence[systemColumn] + code[1] + '.' + (code[2] || '') : null;
  }

  // Rows that the native side completes with a name, a path or a list: their keys end in a
  // colon and a blank or in an opening bracket.
  var pieces = Object.keys(table).filter(function (key) { return /(: |\()$/.test(key); });

  function dynamic(text, error) {
    if (typeof text !== 'string') return text;
    if (language === 'pt') return withSupportCode(text) || systemWords(text);
    var translated = t(text);
    if (translated !== text) return translated;
    for (var i = 0; i < patterns.length; i++) {
      var match = patterns[i][0].exec(text);
      if (match) {
        // A name that the native side put in place of a missing one is a row of its own.
        var parts = { $1: t(match[1]), $2: match[2] === undefined ? '' : match[2] };
        return patterns[i][1 + column].replace(/\$[12]/g, function (slot) { return parts[slot]; });
      }
    }
    if (text.indexOf('\n\n') >= 0) {
      return text.split('\n\n').map(function (paragraph) { return dynamic(paragraph, false); }).join('\n\n');
    }
    // A message about one file ends with that file's path, which stays as it is.
    var named = /^([\s\S]+) \((\/[^\n]*)\)$/.exec(text);
    if (named) return dynamic(named[1], error) + ' (' + named[2] + ')';
    if (/^[^:()\n]* \(os error \d+\)$/.test(text)) return systemWords(text);
    if (supportCode.test(text)) return withSupportCode(text);
    for (var j = 0; j < pieces.length; j++) {
      if (text.length > pieces[j].length && text.indexOf(pieces[j]) === 0) {
        return t(pieces[j]) + systemWords(text.slice(pieces[j].length));
      }
    }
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
  document.documentElement.classList.add('localized');
})();
