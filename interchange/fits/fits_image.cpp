/*
 * Reads one spectrum from the image HDU the file currently stands on. The shape is checked first,
 * then the row is chosen, since the wavelength solution depends on the line that goes with it.
 * Pixels are read last, so a refused image costs no pixel read.
 */
#include "interchange/fits/fits_hdus.h"
#include "interchange/fits/fits_header.h"
#include "interchange/solution/solution_from_header.h"

namespace kora::interchange {

namespace {

// Where the row asked for lies: its image row and the physical line whose
// solution describes it. For multispec the row option names the physical
// line; the image row follows from LTV2/LTM2_2.
struct RowChoice {
  std::int64_t row = 1;
  int line = 1;
};

// In a plain image the asked number serves as both row and line. In a multispec image of two or
// more axes only the row is remapped, and the line stays as asked.
RowChoice chooseRow(const FitsHeader& header, const std::vector<std::int64_t>& shape, int asked) {
  const bool multispec = isMultispec(header);
  const std::int64_t rows = shape.size() >= 2 ? shape[1] : 1;
  RowChoice choice{asked, asked};
  if (multispec && shape.size() >= 2)
    choice.row = multispecRow(header, asked);
  // Checked after the remapping, because the pixel offset is computed from this row: asking for
  // row 3 of a plain 4096x2 image throws here.
  if (choice.row < 1 || choice.row > rows) {
    throw ToolError(ErrorKind::Content, "has no row " + std::to_string(asked) + " (the image is " +
                                            shapeText(shape) + ")");
  }
  // With one axis only row 1 passes the check above, so the line has to come from the header.
  if (multispec && shape.size() == 1)
    choice.line = multispecLineOf1d(header, asked);
  return choice;
}

}  // namespace

void readImageHdu(FitsFile& file, const ImportOptions& options, ImportedSpectrum& out) {
  const auto shape = file.imageShape();
  if (shape.empty())
    throw ToolError(ErrorKind::NoSpectrum, "holds no image");
  if (const std::string axis = emptyAxis(shape); !axis.empty())
    throw ToolError(ErrorKind::NoSpectrum, "holds an empty image (" + axis + ")");
  if (shape.size() > 3) {
    throw ToolError(ErrorKind::Content,
                    "is a " + std::to_string(shape.size()) +
                        "-dimensional image; we read 1-, 2- and 3-dimensional ones");
  }
  const std::int64_t length = shape[0];
  const FitsHeader header(file);
  const RowChoice at = chooseRow(header, shape, options.row);
  auto solution = solutionFromHeader(header, at.line, options.waveUnit);
  if (!solution) {
    throw ToolError(ErrorKind::NoSpectrum,
                    "has no wavelength solution (no CRVAL1/CDELT1/CD1_1, COEFF0 or WAT keywords)");
  }
  // This may differ from the row length, but rows still lie `length` apart: row 3 of 4096-pixel
  // rows starts at pixel 2 * 4096 + 1 = 8193.
  const std::int64_t count = solution->validPixels(length);
  if (count > kMaxSpectrumPoints) {
    throw ToolError(ErrorKind::Content, "has rows of " + std::to_string(length) +
                                            " pixels, more than we read (" +
                                            std::to_string(kMaxSpectrumPoints) + ")");
  }
  // Band 1 of a 3-D IRAF image: the first plane.
  out.read.flux = file.readPixels((at.row - 1) * length + 1, count);
  out.read.wavelength = solution->wavelengths(1, count);
  out.read.pixel.resize(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    out.read.pixel[static_cast<std::size_t>(i)] = i + 1;
  // This is the image row, while the description below gives the number asked for; the two can
  // differ for multispec.
  out.row = static_cast<int>(at.row);
  out.waveUnit = solution->unit;
  if (shape.size() >= 2)
    out.description += ", row " + std::to_string(options.row);
  if (shape.size() == 3)
    out.description += " band 1";
  out.description += ", " + solution->description;
  // Moved last, because the unit and description above are read through it.
  out.solution = std::move(solution);
}

}  // namespace kora::interchange
