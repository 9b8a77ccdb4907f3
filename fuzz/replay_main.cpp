// Replays files and directories of inputs through a fuzz target's entry point, so the targets
// build and run with any compiler and CI can replay the corpus without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool Replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  static_cast<void>(
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) static_cast<void>(LLVMFuzzerInitialize(&argc, &argv));
  std::vector<std::filesystem::path> inputs;
  for (int index = 1; index < argc; ++index) {
    const std::filesystem::path argument(argv[index]);
    std::error_code error;
    if (std::filesystem::is_directory(argument, error)) {
      for (const auto& item : std::filesystem::recursive_directory_iterator(argument, error)) {
        if (item.is_regular_file(error)) inputs.push_back(item.path());
      }
    } else {
      inputs.push_back(argument);
    }
  }
  // A fixed order, so a failing replay can be repeated exactly.
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  int unreadable = 0;
  for (const auto& input : inputs) {
    if (!Replay(input)) ++unreadable;
  }
  std::printf("replayed %zu inputs\n", inputs.size() - static_cast<std::size_t>(unreadable));
  return unreadable == 0 ? 0 : 1;
}
