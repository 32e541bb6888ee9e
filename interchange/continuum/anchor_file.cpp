/*
 * Reads a list of anchors from a file and writes one out as text. The bytes are loaded whole,
 * within a size limit, and how they start decides the path: a FITS start goes to readAnchorTable,
 * anything else to the text parser here. Both paths end in checkAnchorOrder, so a list that comes
 * back is non-empty, within kMaxAnchors and strictly increasing. The text written out follows the
 * grammar the parser reads, so it can be edited and fed back in.
 */
#include "interchange/continuum/anchor_file.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "interchange/continuum/anchor_curve.h"
#include "interchange/errors/errors.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "interchange/model/spectrum.h"
#include "platform/host_file.h"
#include "textio/plain_text.h"
#include "textio/text_file.h"

namespace kora::interchange {

namespace {

// A number in the C locale: an optional sign, digits with an optional point
// and exponent; finite.
std::optional<double> number(std::string_view field) {
  // std::from_chars takes a minus but no leading plus, so one plus is dropped here: +5000 reads as
  // 5000, while ++5000 is refused below.
  if (!field.empty() && field.front() == '+')
    field.remove_prefix(1);
  if (field.empty() || field.front() == '+')
    return std::nullopt;
  double value = 0;
  const auto [end, code] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The number must fill the field, or 12abc would pass as 12; from_chars also reads inf and nan,
  // which the finite test turns away.
  if (code != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// Splits at blanks and tabs into views of `line`, so the text behind it has to outlive the result.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    line = textio::trimmed(line);
    if (line.empty())
      return out;
    const auto end = std::min(line.find_first_of(" \t"), line.size());
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

std::string lineName(long line) {
  return "line " + std::to_string(line);
}

// 100 000 anchors of three numbers fit many times over.
constexpr std::size_t kMaxAnchorFileBytes = std::size_t{64} << 20;
// A normalised FITS file holds the spectrum beside its anchors: as much as a
// compressed spectrum may hold once decompressed.
constexpr std::size_t kMaxAnchorFitsBytes = kMaxTextBytes;

bool isFitsStart(std::string_view bytes) {
  return bytes.rfind("SIMPLE  =", 0) == 0;
}

std::string readWhole(const std::string& path) {
  platform::HostFile file;
  const auto fail = [&path](int code) {
    return ToolError(ErrorKind::Input,
                     path + ": " +
                         (code == platform::kNotRegularFile ? "is not a regular file"
                                                            : textio::ioMessage(code)));
  };
  if (const int code = file.openRead(path, platform::FileKinds::RegularOnly))
    throw fail(code);
  std::string bytes;
  char chunk[1 << 16];
  while (true) {
    const long n = file.read(chunk, sizeof chunk);
    if (n < 0)
      throw fail(static_cast<int>(-n));
    if (n == 0)
      return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // Tested after each chunk, so an oversized file is given up at most one chunk past its limit.
    // The start is looked at again each time because a first read may bring fewer bytes than the
    // test needs.
    const bool fits = isFitsStart(bytes);
    const std::size_t most = fits ? kMaxAnchorFitsBytes : kMaxAnchorFileBytes;
    if (bytes.size() > most) {
      throw ToolError(
          ErrorKind::Input,
          path + ": larger than " + std::to_string(most >> 20) + " MiB, not " +
              (fits ? "a normalised FITS file to read anchors from" : "an anchor file"));
    }
  }
}

}  // namespace

Anchors readAnchorFile(const std::string& path) {
  const std::string bytes = readWhole(path);
  if (isFitsStart(bytes))
    return readAnchorTable(bytes, path);
  return parseAnchorText(bytes, path);
}

Anchors parseAnchorText(std::string_view text, const std::string& name) {
  Anchors anchors;
  long line = 0;
  for (const std::string_view whole : textio::splitLines(text)) {
    // Blank and comment lines count too, so the number matches the file as an editor shows it.
    ++line;

    const std::vector<std::string_view> f = fields(whole.substr(0, whole.find('#')));
    if (f.empty())
      continue;
    // Each field a finite number: a wavelength above 0, any height, an
    // error of 0 or more.
    double value[3] = {0, Anchor::kNone, Anchor::kNone};
    // More than three fields fail before the loop, which keeps the index inside `value`.
    bool good = f.size() <= 3;
    for (std::size_t i = 0; good && i < f.size(); ++i) {
      const std::optional<double> v = number(f[i]);
      // The wavelength must be above 0, the height may be any number, the error may also be 0:
      // `5000 -1 0` passes, `0 1` and `5000 1 -0.1` do not.
      good = v && (i == 1 || *v > 0 || (i == 2 && *v == 0));
      value[i] = v.value_or(0);
    }
    if (!good) {
      throw ToolError(ErrorKind::Input,
                      name + ": " + lineName(line) + " \"" + textio::shownCut(whole, 80) +
                          "\" is not an anchor: wavelength [height [error]], a wavelength above "
                          "0 in Angstrom, an error of 0 or more, finite numbers");
    }
    Anchor a;
    a.line = line;
    a.wavelength = value[0];
    a.height = value[1];
    a.error = value[2];
    // A wavelength alone asks for a measurement: `5000` leaves height and error NaN, while `5000
    // 1.2` is a given height with no known error.
    a.measured = f.size() == 1;
    anchors.push_back(a);
    if (anchors.size() > kMaxAnchors) {
      throw ToolError(ErrorKind::Input, name + ": more than " + std::to_string(kMaxAnchors) +
                                            " anchors (" + lineName(line) + ")");
    }
  }
  checkAnchorOrder(anchors, name);
  return anchors;
}

void checkAnchorOrder(const Anchors& anchors, const std::string& name) {
  if (anchors.empty())
    throw ToolError(ErrorKind::Input, name + ": holds no anchor");
  if (anchors.size() > kMaxAnchors) {
    throw ToolError(ErrorKind::Input,
                    name + ": more than " + std::to_string(kMaxAnchors) + " anchors");
  }
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    const Anchor& a = anchors[i - 1];
    const Anchor& b = anchors[i];
    const std::string where =
        name + ": " + anchorPlace(b) + ": the wavelength " + shortestNumber(b.wavelength) + " ";
    // Written as a negation so that a NaN wavelength fails too.
    if (!(b.wavelength > a.wavelength)) {
      throw ToolError(ErrorKind::Input, where + "is not above " + shortestNumber(a.wavelength) +
                                            " on " + anchorPlace(a) +
                                            ": anchors go by increasing wavelength");
    }
    // Two different doubles can round to one value after the division, so this is tested apart
    // from the order.
    if (anchorX(b.wavelength) == anchorX(a.wavelength)) {
      throw ToolError(ErrorKind::Input,
                      where + "and " + shortestNumber(a.wavelength) + " on " + anchorPlace(a) +
                          " are one x = wavelength / 1000 as a double: the continuum cannot "
                          "pass through both");
    }
  }
}

std::string anchorFileText(const Anchors& anchors, const std::string& input, int pointsPerAnchor) {
  std::string text = "# kora-normalise anchors for " + textio::shownBytes(input) + "\n";
  text += "# wavelength (Angstrom) height [error]; a measured height is the median flux of the " +
          std::to_string(pointsPerAnchor) +
          " points nearest the wavelength, its error k_N sigma / sqrt(N); delete a measured "
          "line's height to measure it again\n";
  for (const Anchor& a : anchors) {
    text += shortestNumber(a.wavelength) + " " + shortestNumber(a.height);
    // A NaN error is left off, as the parser takes a missing third field for an unknown error.
    if (std::isfinite(a.error))
      text += " " + shortestNumber(a.error);
    // The mark is only a comment, so on reading back the height counts as given; a line is
    // measured anew when it holds a wavelength alone.
    if (a.measured)
      text += "  # measured";
    text += "\n";
  }
  return text;
}

}  // namespace kora::interchange
