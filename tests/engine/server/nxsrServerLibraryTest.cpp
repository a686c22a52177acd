// The server library's counted start-up alone starts every engine library
// below it: started twice, a table is built, opened and read; finalised
// once, it still is; the last finalisation undoes it.
#include "nxsrServerLibrary.h"

#include <gtest/gtest.h>

#include "nxStartUpProbe.h"

namespace {

TEST(ServerLibraryStartUp, AloneSufficesToBuildOpenAndReadATable) {
  nxsrServerLibraryInitialize();
  nxsrServerLibraryInitialize();
  nxtest::buildOpenAndReadATable();
  nxsrServerLibraryFinalize();
  nxtest::buildOpenAndReadATable();
  nxsrServerLibraryFinalize();
}

}  // namespace
