// The checks around device work: after every kernel launch, and the waits on the calling thread's
// stream.
#pragma once

namespace vexa {

// Raises VEXA_INTERNAL_ERROR, after tracing "<name> failure: <runtime text>", when the runtime has
// recorded an error since the last check: a failed launch or earlier asynchronous work.
void checkLaunch(const char* displayName);

// Waits for all work queued on the calling thread's stream; VEXA_EXECUTION_FAILURE on failure.
void synchronizeStream();

}  // namespace vexa
