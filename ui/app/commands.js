// The page's copy of the table of commands: which commands are library jobs, which are steps of
// the sign-in, and how the dock names each job's failure. Written from
// desktop/src/commands/commands.hpp; the build refuses any other block.
'use strict';

// ---- the page's commands, as desktop/src/commands/commands.hpp declares them (checked by the build) ----
// The installation jobs: the dock offers to discard what they downloaded.
const INSTALLATION_JOBS = ['install', 'configure', 'update', 'updateSamples', 'repair', 'reinstall', 'backup'];
// The jobs on one library, the installation jobs among them.
const LIBRARY_JOBS = ['install', 'configure', 'update', 'updateSamples', 'repair', 'reinstall', 'backup', 'uninstall', 'relocate', 'clearReferences', 'discardInstallation'];
// The sign-in steps, the sign-out and what the main thread serves (the purchase link):
// their errors answer the form or the line where they were asked, never a running job's dock.
const ACCOUNT_STEPS = ['login', 'verify', 'resendCode', 'cancelVerification', 'logout', 'quit', 'openPurchase', 'pauseTransfer', 'resumeTransfer', 'cancelTransfer', 'confirmationReply'];
// The dock's title for a failed job and the line under it (null: the button that tries again).
const FAILURE = {
  install: ['Instalação não concluída', null],
  configure: ['Instalação não concluída', null],
  update: ['Instalação não concluída', null],
  updateSamples: ['Instalação não concluída', null],
  repair: ['Instalação não concluída', null],
  reinstall: ['Instalação não concluída', null],
  backup: ['Instalação não concluída', null],
  uninstall: ['Desinstalação não concluída', 'Tente desinstalar novamente pela página da biblioteca.'],
  relocate: ['Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.'],
  clearReferences: ['Não foi possível atualizar as referências', 'A operação não foi concluída. Verifique a mensagem acima.'],
  discardInstallation: ['Instalação não concluída', null]
};
// ---- end of the page's commands ----
