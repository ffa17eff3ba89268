// Runs a fuzz target's entry point once on every input of its corpus, with
// no fuzzing: the reference comparisons then guard every build, not only
// the fuzzing runs. Arguments are files, or directories whose files are
// all replayed. A difference from the reference aborts, as under the
// fuzzer; no input at all is an error too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> InputsNamedBy(const std::filesystem::path& argument) {
  if (!std::filesystem::is_directory(argument)) return {argument};
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(argument)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Exactly the file's bytes, in a buffer of their own size, so that a read
// past the end shows under a sanitizer.
bool ReadWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& data) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  const bool complete = std::ferror(file) == 0;
  std::fclose(file);
  data.shrink_to_fit();
  return complete;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& input : InputsNamedBy(argv[i])) {
      std::vector<std::uint8_t> data;
      if (!ReadWhole(input, data)) {
        std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
        return 1;
      }
      std::printf("%s\n", input.string().c_str());
      std::fflush(stdout);
      LLVMFuzzerTestOneInput(data.data(), data.size());
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed, no difference from the reference\n", replayed);
  return replayed > 0 ? 0 : 1;
}
