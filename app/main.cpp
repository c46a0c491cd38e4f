// Program entry: the launcher's application object and its start.
#include "app/launcher_app.h"
#include "app/launcher_main.h"

wxIMPLEMENT_APP_NO_MAIN(LauncherApp);

int main(int argc, char** argv) { return LauncherMain(argc, argv); }
