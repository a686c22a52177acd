/*
 * A component that counts up the index and SQL libraries after its construction and counts them
 * down before its destruction.
 */
#include "nxseAllEngines.h"

#include "nxSQLLibrary.h"
#include "nxseIndexLibrary.h"

PL_CLASS_INFO_IMPL(TnxseAllEngines, TnxComponent, "TnxseAllEngines", nullptr)

TnxseAllEngines::TnxseAllEngines(platform::TComponent* aOwner) : TnxComponent(aOwner) {}

void TnxseAllEngines::afterConstruction() {
  TnxComponent::afterConstruction();
  nxseIndexLibraryInitialize();
  nxSQLLibraryInitialize();
  aeStarted = true;
}

void TnxseAllEngines::beforeDestruction() {
  // exchange clears the flag, so a second call, or one before start-up, finalizes nothing.
  if (std::exchange(aeStarted, false)) {
    nxSQLLibraryFinalize();
    nxseIndexLibraryFinalize();
  }
  TnxComponent::beforeDestruction();
}
