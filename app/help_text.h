// The help text printed for -help, for no arguments and after a failed option parse.
#pragma once

namespace vexa::app {

void printHelp();

}  // namespace vexa::app
