// The SQL shell: opens one database folder through the client components
// and runs statements and dot commands from arguments, a terminal, a pipe
// or files (.read), writing results to standard output and failures to
// standard error.
//
// Contracts:
// - Start: a missing folder (without --create), a path that is no folder,
//   a folder whose tables another process holds or that holds a file the
//   engine cannot read as a table, each end the start with a message on
//   standard error, the engine's code and text where the engine gave one,
//   and exit status 2; nothing is written into the folder (every table is
//   opened read-only once before any statement runs).
// - A statement runs through a query dataset of its own, with the
//   parameters of .param set; a failing one is reported as
//   "SOURCE:LINE:COLUMN: error CODE: MESSAGE" (the place of the engine's
//   position when its message names one, else of the statement's start) and
//   its work is undone by the engine's own statement transaction.
// - Exit status: 0 when every statement and command succeeded, 1 otherwise;
//   -bail stops at the first failure.
// - Ctrl+C while a statement runs cancels it through the session's cancel
//   (the engine answers 15461) and the shell goes on; a Ctrl+C that comes
//   after a statement's last line was read and before it started cancels it
//   as well.
// Thread safety: one thread runs the shell; only the interrupt callback
// runs on the interrupt watch's thread, under ShMutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TdzOptions {
  std::string folder;
  bool create = false;
  bool readOnly = false;
  bool bail = false;
  std::vector<std::string> statements;  // from the command line, run in order
};

// Parses the command line; false with a message in aError for a wrong one.
bool dzParseArguments(int aArgc, char** aArgv, TdzOptions& aOptions, std::string& aError, bool& aHelp);

// Runs the shell; the process's exit status.
int dzRunShell(const TdzOptions& aOptions);

// The usage text of the command line.
std::string dzUsage();
