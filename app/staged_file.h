// Output files appear whole or not at all: each is written under a temporary name in its own
// folder and renamed over the output name only once complete, so that a write that fails part-way
// (a full disk, a file size limit) never leaves a truncated file under the output name.
#pragma once

#include <functional>
#include <string>

namespace vexa::app {

// Runs `write` on a new temporary file beside `path` and renames it to `path` when `write`
// succeeds; otherwise, or when the rename fails, the temporary file is removed and the result is
// false. The temporary name is hidden (it starts with a dot), so a mask never lists it.
bool writeViaTemporary(const std::string& path, const std::function<bool(const char*)>& write);

}  // namespace vexa::app
