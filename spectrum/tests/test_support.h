#pragma once
// Helpers for the tests of the layers that read the fixed folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace kora::testing {

// The message of the failure that f raises, or "" when it raises none.
std::string failureOf(auto&& f) {
  try {
    f();
  } catch (const platform::Failure& e) {
    return e.what();
  }
  return "";
}

// A fresh fixed folder for one test: a temporary directory that KORA_DIR
// points to while the test runs, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder");
    root_ = pattern;
    ::setenv("KORA_DIR", root_.c_str(), 1);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    ::unsetenv("KORA_DIR");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path(std::string_view name) const { return (root_ / name).string(); }

  // Writes the bytes exactly as given: line ends are the caller's.
  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string read(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
};

// Lines "w f" ended by CR LF, wavelengths from `first` in steps of `step`.
inline std::string spectrumLines(int count, double first = 4000, double step = 1) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(first + step * i) + " " + std::to_string(1 + i % 7) + "\r\n";
  return text;
}

}  // namespace kora::testing
