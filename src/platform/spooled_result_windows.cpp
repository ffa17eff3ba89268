#include <windows.h>

#include <memory>
#include <string>

#include "platform/fd_windows.h"
#include "platform/result_windows.h"
#include "platform/spooled_result.h"
#include "quote/failure.h"

namespace insertquote::platform {

namespace {

// A file in the temporary directory that the system deletes when it is
// closed, however the process ends.
Handle OpenUnnamedTemporary() {
  char directory[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof directory, directory);
  if (n == 0 || n > MAX_PATH || GetTempFileNameA(directory, "iq", 0, name) == 0) return Handle();
  // GetTempFileNameA has made the file already: it is ours to remove when
  // it cannot be opened.
  Handle file(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file.valid()) DeleteWaitingOutSharing(name);
  return file;
}

// Opens a device or a pipe for writing. Windows ignores share modes on
// devices, and other programs hold the null device or the console open all
// the time: asking for it alone gains nothing, and where the system does
// check share modes on it, the write would fail while they hold it.
HANDLE OpenDeviceForWriting(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class DeviceSpoolTarget final : public SpoolTarget {
 public:
  explicit DeviceSpoolTarget(const std::string& path) : path_(path) {}

  bool OpenSpill() override {
    spill_ = OpenUnnamedTemporary();
    return spill_.valid();
  }
  bool AppendToSpill(std::string_view bytes) override { return WriteAll(spill_.get(), bytes); }

  void Open() override {
    out_ = Handle(OpenDeviceForWriting(path_));
    // Written in place only while it is still a device or a pipe.
    if (!out_.valid() || KindOf(out_.get()) != FileKind::kDeviceOrPipe) FailCreate(path_);
  }
  bool Write(std::string_view bytes) override { return WriteAll(out_.get(), bytes); }
  bool CopySpill(std::size_t piece) override {
    return CopyFromStart(spill_.get(), out_.get(), piece);
  }
  bool Close() override { return out_.Close(); }

 private:
  std::string path_;  // as passed, for messages
  Handle spill_;
  Handle out_;
};

}  // namespace

std::unique_ptr<PendingResult> CreateSpooledResult(const std::string& path, const IoSizes& sizes) {
  return std::make_unique<SpooledResult>(std::make_unique<DeviceSpoolTarget>(path), sizes);
}

}  // namespace insertquote::platform
