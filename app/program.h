// The program's main routine: options, device, trace, direction, flow, status message.
#pragma once

namespace vexa::app {

// Runs vexa_jpeg; returns the process exit status: 0 on success and for the help text, 1 whenever
// a failure message was printed.
int runProgram(int argc, char** argv);

}  // namespace vexa::app
