// Input masks: the files a mask names, and the output name of each.
#pragma once

#include <string>
#include <vector>

namespace vexa::app {

// Files matching `mask` ("dir/*.bmp"): the directory is everything up to the last '/'
// (back-slashes count as '/'), the rest a shell pattern. Hidden files and directories are left
// out; the list is sorted by full path.
std::vector<std::string> listInputFiles(const std::string& mask);

// The output mask with its first '*' replaced by `index`; a mask without '*' is the name itself.
std::string outputNameFor(const std::string& mask, size_t index);

}  // namespace vexa::app
