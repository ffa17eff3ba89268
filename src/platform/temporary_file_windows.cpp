/*
 * Creates a hidden, unshared file beside the target under a random six-character suffix, retrying
 * on name clashes, and deletes it on removal unless it was kept.
 */
#include "platform/temporary_file_windows.h"

#include "platform/result_windows.h"

namespace insertquote::platform {

// ".NAME.insertquote-XXXXXX" beside the target: a leftover of a killed
// run is recognisable by its name.
bool TemporaryFile::Create(const std::string& target) {
  std::string base = BaseName(target);
  if (base.size() > 200) base.resize(200);
  const std::string prefix = DirectoryPrefix(target) + "." + base + ".insertquote-";
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The tick count and process id make the seed differ from run to run and between processes; each
  // letter advances it again.
  unsigned long long seed = GetTickCount64() * 2654435761u ^ GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      name += kDigits[(seed >> 33) % 36];
    }
    // CREATE_NEW fails on an existing name, so no file already there is ever taken over.
    handle_ = Handle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle_.valid()) {
      path_.swap(name);
      return true;
    }
    // Only a name clash retries; any other error ends the loop at once, with the system's last
    // error left as it was.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return false;
}

void TemporaryFile::Remove() {
  handle_.Close();
  if (!path_.empty()) DeleteWaitingOutSharing(path_);
  path_.clear();
}

}  // namespace insertquote::platform
