/*
 * Defines the application pointer, null until something assigns it.
 */
#include "launcher/launcher_app.h"

LauncherApp* TheLauncherApp = nullptr;
