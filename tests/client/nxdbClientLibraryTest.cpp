// The client library's counted start-up alone starts the server and every
// engine library below it: started twice, a table is built, opened and read;
// finalised once, it still is; the last finalisation undoes it.
#include "nxdbClientLibrary.h"

#include <gtest/gtest.h>

#include "nxStartUpProbe.h"

namespace {

TEST(ClientLibraryStartUp, AloneSufficesToBuildOpenAndReadATable) {
  nxdbClientLibraryInitialize();
  nxdbClientLibraryInitialize();
  nxtest::buildOpenAndReadATable();
  nxdbClientLibraryFinalize();
  nxtest::buildOpenAndReadATable();
  nxdbClientLibraryFinalize();
}

}  // namespace
