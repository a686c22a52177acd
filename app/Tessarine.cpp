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
  platform::setBeepHook(&platform::WindowBeep);
  app.SetTitle(kTessarineTitle);
  {
    TnxOwned<TForm1> form(platform::create<TForm1>(nullptr));
    app.Run();
  }
  nxSQLLibraryFinalize();
  nxdbClientLibraryFinalize();
  return 0;
}
