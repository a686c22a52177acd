// TnxseAllEngines: the component that makes every storage engine of the
// engine available to the server engine. Its start-up starts the index
// library (record, BLOB, index, full-text and integrity engines with what
// they build on) and the SQL library, which fill the engines' registries;
// its end finalises them in reverse. Both start-ups are counted, so other
// owners of the libraries keep them.
// Thread safety: create and free on the program's main thread.
#pragma once

#include "nxllComponent.h"

class TnxseAllEngines : public TnxComponent {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxseAllEngines(platform::TComponent* aOwner = nullptr);
  void afterConstruction() override;
  void beforeDestruction() override;

 private:
  bool aeStarted = false;
};
