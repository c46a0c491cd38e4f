/*
 * Builds the launcher's state and publishes it in an atomic pointer that TheLauncherCore() reads,
 * from construction until destruction.
 */
#include "launcher/launcher_core.h"

#include "foundation/language.h"

#include "launcher/instance_lock.h"

namespace {
std::atomic<LauncherCore*> current{nullptr};
}  // namespace

LauncherCore::LauncherCore() {
  language.store(DefaultLanguage);
  RegisterEmbeddedResources(resources);
  InstanceSlotCount = kInstanceSlotCount;
  if (InstanceIndex < 0) AcquireInstanceLock();
  instanceIndex = InstanceIndex;
  current.store(this);
}

LauncherCore::~LauncherCore() {
  LauncherCore* self = this;
  // Compare-exchange clears the pointer only while it still names this object, so a newer core
  // stays published.
  current.compare_exchange_strong(self, nullptr);
}

LauncherCore* TheLauncherCore() { return current.load(); }
