// A test suite of the drill program that runs the real engine in process:
// the client and SQL libraries are started once for the suite's tests.
#pragma once

#include <gtest/gtest.h>

#include "nxSQLLibrary.h"
#include "nxdbClientLibrary.h"

class TessEngineSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nxdbClientLibraryInitialize();
    nxSQLLibraryInitialize();
  }
  static void TearDownTestSuite() {
    nxSQLLibraryFinalize();
    nxdbClientLibraryFinalize();
  }
};
