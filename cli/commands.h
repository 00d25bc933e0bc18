#pragma once

// The sub-commands of talvo-sms. Each reads its own arguments (argv[first]
// on), prints its help for --help, and returns the exit code.

#include <iosfwd>

namespace talvo::cli {

class InterruptWatcher;

int Send(int argc, char** argv, int first, const InterruptWatcher& interrupts);
int Listen(int argc, char** argv, int first, const InterruptWatcher& interrupts);
int Load(int argc, char** argv, int first, const InterruptWatcher& interrupts);
int Inspect(int argc, char** argv, int first);
int Replay(int argc, char** argv, int first);
int Options(int argc, char** argv, int first);
int Probe(int argc, char** argv, int first, const InterruptWatcher& interrupts);

}  // namespace talvo::cli
