// The window's captures as anchors: a run of the real window (kora-scenario)
// presses on the plot, captures one to four anchors left to right into slots
// 1..n and fits; an anchor file holding each press's wavelength and captured
// height, as shortest round-trip decimals, then gives the window's CZ.txt
// bytes exactly, and kora-normalise gives the same columns, bit for bit,
// through the anchors as through that CZ.txt.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fit/continuum.h"
#include "interchange/continuum/anchor_curve.h"
#include "interchange/continuum/anchor_file.h"
#include "testsupport/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ix = kora::interchange;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

std::string shortest(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

class WindowRun {
 public:
  WindowRun() : scratch_("kora-window-anchors"), folder_(scratch_.root() / "KORA") {
    fs::create_directories(folder_);
    fs::copy_file(KORA_BACKGROUND_BMP, folder_ / "initialBMP.bmp");
    fs::copy_file(KORA_DEMO_SPECTRUM, folder_ / "F.txt");
  }
  const fs::path& folder() const { return folder_; }
  std::string path(const std::string& name) const { return scratch_.path(name); }
  std::string write(const std::string& name, const std::string& bytes) const {
    return scratch_.write(name, bytes);
  }
  std::string read(const std::string& name) const { return scratch_.read(name); }

  // Runs `program` with `args`; its exit code, standard output in "out".
  int run(const std::string& program, const std::vector<std::string>& args) const {
    std::string command = "'" + program + "'";
    for (const auto& a : args)
      command += " '" + a + "'";
    command += " > '" + path("out") + "' 2> '" + path("err") + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  kora::testing::ScratchFolder scratch_;
  fs::path folder_;
};

// The value after "KEY=" in dump lines, one for each time the key appears.
std::vector<std::string> values(const std::vector<std::string>& dump, const std::string& key) {
  std::vector<std::string> found;
  for (const auto& l : dump) {
    if (l.rfind(key + "=", 0) == 0)
      found.push_back(l.substr(key.size() + 1));
  }
  return found;
}

// The data lines of kora-normalise's text output (its comments left out).
std::vector<std::string> dataLines(const std::string& text) {
  std::vector<std::string> data;
  for (const auto& l : lines(text)) {
    if (l.rfind('#', 0) != 0)
      data.push_back(l);
  }
  return data;
}

struct Press {
  int x, y;
};

TEST(WindowAnchors, CapturesAsAnchorsGiveTheWindowsCoefficientFileAndContinuumBitForBit) {
  // Presses on the demo spectrum's plot (x from 92 to 707 spans it), left to
  // right, above, on and below the spectrum; the fit buttons for 1 to 4 points.
  const struct {
    std::vector<Press> presses;
    const char* fitButton;
  } cases[] = {
      {{{400, 120}}, "Button19"},
      {{{92, 267}, {707, 100}}, "Button20"},
      {{{131, 240}, {400, 120}, {655, 150}}, "Button17"},
      {{{92, 267}, {250, 180}, {531, 95}, {707, 100}}, "Button18"},
  };
  for (const auto& c : cases) {
    const std::size_t n = c.presses.size();
    SCOPED_TRACE(std::to_string(n) + " anchor(s)");
    WindowRun w;
    std::string script = "start\n";
    for (std::size_t k = 0; k < n; ++k) {
      script += "press " + std::to_string(c.presses[k].x) + " " + std::to_string(c.presses[k].y) +
                "\ndump\nclick Button" + std::to_string(13 + k) + "\n";
    }
    script += "click " + std::string(c.fitButton) + "\ndump\nclose\n";
    ASSERT_EQ(w.run(KORA_SCENARIO, {"--dir", w.folder().string(), w.write("script", script)}), 0);
    const auto dump = lines(w.read("out"));
    for (const auto& l : dump)
      ASSERT_EQ(l.rfind("failure:", 0), std::string::npos) << l;
    const auto pressed = values(dump, "CursorWavelength");
    ASSERT_EQ(pressed.size(), n + 1);
    const std::string window = kora::testing::readWholeFile(w.folder() / "CZ.txt");
    ASSERT_FALSE(window.empty()) << "the fit wrote no CZ.txt";

    // Slot k holds press k's wavelength and its captured height.
    std::string anchorText = "# the window's captures\n";
    for (std::size_t k = 1; k <= n; ++k) {
      const auto height = values(dump, "AnchorY[" + std::to_string(k) + "]");
      const double y = std::strtod(height.back().c_str(), nullptr);
      anchorText += pressed[k - 1] + " " + shortest(y) + "\n";
    }
    const std::string anchors = w.write("anchors.txt", anchorText);

    const ix::AnchorCurve curve(ix::parseAnchorText(anchorText, "anchors.txt"));
    ASSERT_TRUE(curve.coefficients().has_value());
    EXPECT_EQ(kora::fit::CoefficientFileText(*curve.coefficients()), window) << anchorText;

    const std::string input = (w.folder() / "F.txt").string();
    ASSERT_EQ(w.run(KORA_NORMALISE, {"--anchors", anchors, "--output", w.path("a.txt"), input}), 0);
    ASSERT_EQ(w.run(KORA_NORMALISE, {"--coefficients", (w.folder() / "CZ.txt").string(), "--output",
                                     w.path("b.txt"), input}),
              0);
    const auto throughAnchors = dataLines(w.read("a.txt"));
    EXPECT_EQ(throughAnchors.size(), 267u);
    // Every column: wavelength, normalised flux, continuum.
    EXPECT_EQ(throughAnchors, dataLines(w.read("b.txt")));
  }
}

}  // namespace
