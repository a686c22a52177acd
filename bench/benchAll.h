// What the batches of bench_all share (bench/CMakeLists.txt): each benchmark's own main, with
// or without arguments, called through one signature.
#pragma once

inline int benchCallMain(int (*aMain)(), int, char**) {
  return aMain();
}

inline int benchCallMain(int (*aMain)(int, char**), int argc, char** argv) {
  return aMain(argc, argv);
}
