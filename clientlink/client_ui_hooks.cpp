/*
 * Keeps one process-wide hook set; installing copies the whole struct over it.
 */
#include "clientlink/client_ui_hooks.h"

namespace {
ClientUiHooks& Hooks() {
  static ClientUiHooks hooks;
  return hooks;
}
}  // namespace

void InstallClientUiHooks(const ClientUiHooks& hooks) { Hooks() = hooks; }

const ClientUiHooks& GetClientUiHooks() { return Hooks(); }
