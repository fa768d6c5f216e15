/*
 * Expands an input mask into the sorted list of non-directory files it matches, and turns an
 * output mask into the name for each listed index.
 */
#include "app/file_listing.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace vexa::app {

std::vector<std::string> listInputFiles(const std::string& mask) {
  std::string normalised = mask;
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const size_t slash = normalised.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : normalised.substr(0, slash);
  const std::string prefix = slash == std::string::npos ? "" : normalised.substr(0, slash + 1);
  const std::string pattern =
      slash == std::string::npos ? normalised : normalised.substr(slash + 1);

  std::vector<std::string> files;
  // A mask such as "/a*.bmp" leaves the directory empty, so the root is opened. A directory that
  // cannot be opened gives an empty list.
  DIR* folder = opendir(directory.empty() ? "/" : directory.c_str());
  if (folder == nullptr) return files;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    // The leading-dot test skips "." and ".." along with hidden files.
    if (name.empty() || name[0] == '.' || fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
    const std::string path = prefix + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    files.push_back(path);
  }
  closedir(folder);
  // Sorting is by bytes, so "img10.bmp" comes before "img2.bmp".
  std::sort(files.begin(), files.end());
  return files;
}

std::string outputNameFor(const std::string& mask, size_t index) {
  std::string name = mask;
  const size_t star = name.find('*');
  if (star != std::string::npos) name.replace(star, 1, std::to_string(index));
  return name;
}

}  // namespace vexa::app
