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
#include "testsupport/scratch_folder.h"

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

// A fresh fixed folder for one test: a temporary folder that KORA_DIR
// points to while the test runs, removed with everything in it afterwards.
class TempFolder : public ScratchFolder {
 public:
  TempFolder() { makeFixedFolder(); }
};

// Lines "w f" ended by CR LF, wavelengths from `first` in steps of `step`.
inline std::string spectrumLines(int count, double first = 4000, double step = 1) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += std::to_string(first + step * i) + " " + std::to_string(1 + i % 7) + "\r\n";
  return text;
}

}  // namespace kora::testing
