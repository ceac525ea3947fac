// A main() for a fuzz target built without libFuzzer: feeds each file named
// on the command line (each regular file of a named directory, in name
// order) to LLVMFuzzerTestOneInput once. The test suite replays the seed
// corpora this way with g++, in the plain and the sanitized builds; a failed
// check aborts, so the test fails. Real fuzzing is `./dev fuzz`.
//   fuzz_replay_NAME PATH...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The inputs a path names: itself, or the regular files directly inside it.
[[nodiscard]] bool CollectInputs(const std::filesystem::path& path,
                                 std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    out.push_back(path);
    return true;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (ec) {
    std::fprintf(stderr, "replay: cannot list %s: %s\n", path.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(files.begin(), files.end());
  out.insert(out.end(), files.begin(), files.end());
  return true;
}

[[nodiscard]] bool ReadFile(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no input (usage: %s FILE_OR_DIRECTORY...)\n", argv[0]);
    return 1;
  }
  for (const std::filesystem::path& path : inputs) {
    std::string data;
    if (!ReadFile(path, data)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 1;
    }
    // The name first, so that a crash shows which input caused it.
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), data.size());
    // A copy of exactly the input's size, so that ASan sees a read past its
    // end; never a null pointer, not even for an empty input (as libFuzzer).
    const auto bytes = std::make_unique<std::uint8_t[]>(data.size());
    std::copy(data.begin(), data.end(), bytes.get());
    LLVMFuzzerTestOneInput(bytes.get(), data.size());
  }
  std::printf("replayed %zu inputs, no failed check\n", inputs.size());
  return 0;
}
