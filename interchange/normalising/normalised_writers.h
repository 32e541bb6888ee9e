#pragma once
// The normalised spectrum written out: as text, or as FITS through the cfitsio
// wrapper. The text is given in pieces to a sink, or whole; the FITS file is
// built in memory, or written through a descriptor the caller opened.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fit/coefficients.h"
#include "interchange/continuum/anchors.h"
#include "interchange/continuum/iterative_fit.h"
#include "interchange/model/spectrum.h"
#include "interchange/normalising/normalise.h"

namespace kora::interchange {

class FitsFile;

// A continuum fitted with iterative rejection: how, and what came of it.
struct IterativeRecord {
  IterativeOptions options;
  int passes = 0;            // rejecting passes made
  std::size_t fitted = 0;    // points with a finite flux, in the first fit
  std::size_t rejected = 0;  // of those, the points out of the final fit
};

// What the continuum was, for the outputs' headers: the polynomial's
// coefficients when it is one (the coefficient file's, or through one to four
// anchors), the anchors when it passes through them, or the iterative fit.
struct ContinuumRecord {
  // The coefficient file's continuum.
  ContinuumRecord(const fit::FitCoefficients& c) : coefficients(c) {}  // NOLINT: implicit
  // The continuum through `anchors`. The anchor file's name is not kept: the
  // outputs of one input are the same through whatever file the anchors came.
  ContinuumRecord(std::optional<fit::FitCoefficients> c, const Anchors& a)
      : coefficients(c), anchors(&a) {}
  // The continuum fitted with iterative rejection.
  explicit ContinuumRecord(const IterativeRecord& r) : iterative(r) {}

  std::optional<fit::FitCoefficients> coefficients;
  const Anchors* anchors = nullptr;
  // How the anchors were placed when not given: "AUTO" for kora's own
  // placement; empty for anchors from a file.
  std::string placedBy;
  std::optional<IterativeRecord> iterative;
};

// "N anchors (K measured)", or for anchors kora placed "N anchors placed by --auto".
std::string anchorsText(const ContinuumRecord& continuum);

// "iterative spline3 of 4 pieces, 312 of 4000 points rejected in 3 passes"
// (legendre: "of 3 terms").
std::string iterativeText(const IterativeRecord& fit);
// "spline3 of 4 pieces, low 2 sigma, high none, at most 10 passes, grow 1".
std::string iterativeOptionsText(const IterativeRecord& fit);

// Whether a normalised spectrum is written as FITS: as `format` ("text" or
// "fits", from --format) says, else as the output's name ends (any case:
// .fits, .fit, .fts FITS; .txt, .dat, .csv text; "-", standard output, text),
// else FITS for a FITS input and text otherwise. A format that the name's
// ending contradicts, or FITS to standard output, is a UsageError.
bool normalisedOutputIsFits(const std::optional<std::string>& output,
                            const std::optional<std::string>& format, bool fitsInput);

// Where a normalised spectrum goes by default: beside its input, the input's
// name without ".gz" (any case) and without its last extension, then
// ".norm.fits" or ".norm.txt".
std::string normalisedOutputName(std::string input, bool fits);

// A "#" header naming the input, the continuum (its anchors, the four
// coefficients of a polynomial) and the columns, then one LF-ended line a
// point that was not set aside: wavelength (Angstrom), normalised flux,
// continuum, the normalised error when there is one, and the continuum's
// error when it is known; each number the shortest text that reads back to
// the same double.
// `sink` gets the text in pieces of about a megabyte, in order.
void writeNormalisedText(const NormalisedSpectrum& spectrum, const std::string& inputName,
                         const ContinuumRecord& continuum,
                         const std::function<void(std::string_view)>& sink);
std::string formatNormalisedText(const NormalisedSpectrum& spectrum, const std::string& inputName,
                                 const ContinuumRecord& continuum);

// An image row in: the primary HDU is a 1-D image (BITPIX -64) of the
// normalised flux, NaN where set aside, with the row's wavelength solution
// re-expressed for the pixels written, then a binary table NORMALISED with
// WAVELENGTH (Angstrom), FLUX, CONTINUUM (and ERROR). A table or text in: an
// empty primary HDU and the table NORMALISED with the input's wavelength
// column (its name and unit when it holds Angstrom; else WAVELENGTH in
// Angstrom), FLUX, CONTINUUM (and ERROR). Every HDU carries KORA_A..KORA_D and
// a HISTORY card. A continuum through anchors adds KORA_CTY = 'ANCHORS' to
// both headers and a third HDU, the binary table ANCHORS: WAVELENGTH
// (Angstrom), HEIGHT and ERROR (NaN when not known) as doubles, MEASURED a
// logical (T: measured on this input, and again on each input it is given to
// through --anchors). Anchors that kora placed add KORA_APL, how (e.g.
// 'AUTO'). A continuum fitted with iterative rejection has, in
// both headers instead of KORA_A..KORA_D, KORA_CTY = 'ITERATIVE', the fit's
// options (CONTFUNC, CONTORDR, CONTLREJ, CONTHREJ, CONTNITE, CONTGROW) and
// what came of them (CONTPASS, CONTNFIT, CONTNREJ).
// Written into `file`, new and empty, which the caller then closes.
void writeNormalisedFits(FitsFile& file, const NormalisedSpectrum& spectrum,
                         const ImportedSpectrum& input, const ContinuumRecord& continuum);
std::string formatNormalisedFits(const NormalisedSpectrum& spectrum, const ImportedSpectrum& input,
                                 const ContinuumRecord& continuum);

}  // namespace kora::interchange
