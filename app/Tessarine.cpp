// The drill program's start: the engine's libraries, the window layer, the
// application title, the main window and the message loop.
#include "FormTessarine.h"
#include "nxSQLLibrary.h"
#include "nxdbClientLibrary.h"
#include "plBeep.h"

int main() {
  // Every engine module registers its classes before the window exists.
  nxdbClientLibraryInitialize();
  nxSQLLibraryInitialize();
  platform::TApplication& app = platform::Application();
  app.Initialize();
  // Qt's own dialogs and buttons (the save dialog, Yes and No) in Japanese.
  app.SetLanguage(u"ja");
  platform::setBeepHook(&platform::WindowBeep);
  app.SetTitle(kTessarineTitle);
  int exitCode = 0;
  {
    TnxOwned<TForm1> form(platform::create<TForm1>(nullptr));
    // A refused start has said why; no window opens on a bank it cannot use.
    if (form->StartRefused())
      exitCode = 1;
    else
      app.Run();
  }
  nxSQLLibraryFinalize();
  nxdbClientLibraryFinalize();
  return exitCode;
}
