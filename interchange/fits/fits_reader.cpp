/*
 * Finds the spectrum in an open FITS file, either in the HDU that the options name or by trying
 * HDUs in order until one can be read. Both ways end in readHdu, which moves the file, labels the
 * result and hands over to the image or table reader by the HDU's kind. The file's current HDU is
 * shared state, so the helpers that ask about an HDU rely on a moveTo made before them. A
 * FitsError while an HDU is read goes up unchanged, while another ToolError gains the HDU's number
 * or joins the list of what was found.
 */
#include "interchange/fits/fits_reader.h"

#include "interchange/fits/fits_hdus.h"
#include "interchange/fits/fits_header.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

// HDUs looked at when searching for the first spectrum.
constexpr int kMaxHdusScanned = 1000;
constexpr const char* kChooseAdvice = "give --hdu or --columns";

// What an HDU holds, for the message when none holds a spectrum.
std::string hduSummary(FitsFile& file) {
  if (file.hduKind() != HduKind::Image)
    return "table with columns " + columnList(file.columns());
  const auto shape = file.imageShape();
  if (shape.empty())
    return "no data";
  // Tested before the last return, so that an image reported as empty is not blamed on a missing
  // wavelength solution.
  if (const std::string axis = emptyAxis(shape); !axis.empty())
    return "empty image (" + axis + ")";
  return "image " + shapeText(shape) + " with no wavelength solution";
}

std::string hduLabel(FitsFile& file, int index) {
  std::string label = "HDU " + std::to_string(index);
  const std::string name = fitsName(file.extensionName());
  if (!name.empty())
    label += " (" + name + ")";
  return label;
}

void readHdu(FitsFile& file, int index, const ImportOptions& options, ImportedSpectrum& out) {
  file.moveTo(index);
  out.hdu = index;
  out.description = hduLabel(file, index);
  if (file.hduKind() == HduKind::Image) {
    readImageHdu(file, options, out);
  } else {
    readTableHdu(file, options, out);
  }
}

// The HDU that --hdu names, by number or by EXTNAME.
int chosenHdu(FitsFile& file, const ImportOptions& options) {
  const int count = file.hduCount();
  if (options.hdu) {
    const int index = *options.hdu;
    // HDU numbers start at 0: with a count of 3, numbers 0 to 2 pass and 3 is refused.
    if (index < 0 || index >= count) {
      throw ToolError(ErrorKind::Content, "has no HDU " + std::to_string(index) + " (it has " +
                                              std::to_string(count) + ")");
    }
    return index;
  }
  for (int i = 0; i < count && i < kMaxHdusScanned; ++i) {
    file.moveTo(i);
    // Compared in upper case, so case does not matter, and the first of several HDUs with the same
    // name wins.
    if (textio::upper(fitsName(file.extensionName())) == textio::upper(*options.hduName))
      return i;
  }
  throw ToolError(ErrorKind::Content, "has no HDU named " + *options.hduName);
}

void readChosenHdu(FitsFile& file, const ImportOptions& options, ImportedSpectrum& spectrum) {
  const int index = chosenHdu(file, options);
  try {
    readHdu(file, index, options, spectrum);
  } catch (const FitsError&) {
    // cfitsio's own failure goes up as it is, without the HDU prefix or the advice.
    throw;
  } catch (const ToolError& e) {
    throw e.within("HDU " + std::to_string(index) + " ").advising(kChooseAdvice);
  }
}

// HDU by HDU until the end of the file, the first that holds a spectrum; a
// damaged header after good HDUs ends the search with what it is.
void readFirstSpectrum(FitsFile& file, const ImportOptions& options, ImportedSpectrum& spectrum) {
  std::string holds;
  for (int i = 0; i < kMaxHdusScanned; ++i) {
    try {
      file.moveTo(i);
    } catch (const FitsError& e) {
      // The end of the file and a failure on HDU 0 add nothing to the list.
      if (i == 0 || e.isEndOfFile())
        break;
      holds += std::string(holds.empty() ? "" : "; ") + "HDU " + std::to_string(i) +
               ": cannot be read (" + e.what() + ")";
      break;
    }
    // A fresh result for each HDU keeps fields half filled by a failed read out of the caller's
    // spectrum, which is replaced only on success.
    ImportedSpectrum attempt;
    attempt.file = spectrum.file;
    try {
      readHdu(file, i, options, attempt);
      spectrum = std::move(attempt);
      return;
    } catch (const FitsError&) {
      throw;
    } catch (const ToolError& e) {
      // The label and summary below describe the current HDU, so the file is put back on this one
      // first.
      file.moveTo(i);
      holds += (holds.empty() ? "" : "; ") + hduLabel(file, i) + ": ";
      // NoSpectrum gets a description of the HDU; another error, such as a row out of range, keeps
      // its own words.
      holds += e.kind() == ErrorKind::NoSpectrum ? hduSummary(file) : std::string(e.what());
    }
  }
  throw ToolError(ErrorKind::NoSpectrum, "no HDU holds a spectrum (" + holds + ")", kChooseAdvice);
}

}  // namespace

void readFitsSpectrum(FitsFile& file, const ImportOptions& options, ImportedSpectrum& spectrum) {
  if (options.hdu || options.hduName) {
    readChosenHdu(file, options, spectrum);
  } else {
    readFirstSpectrum(file, options, spectrum);
  }
}

}  // namespace kora::interchange
