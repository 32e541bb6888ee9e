/*
 * Writes a normalised spectrum as text or as FITS and records beside the numbers what it was
 * divided by. One ContinuumRecord steers both forms: an iterative fit is looked for first, then
 * polynomial coefficients, and anchors without coefficients mean Akima's spline. Text passes
 * through a buffer to a sink and leaves out the points set aside, while FITS keeps them as NaN
 * rows. FITS keywords land in the HDU created last, so the order of create and write calls decides
 * which header gets them. Separate helpers choose the output form and default path from strings
 * alone, without opening a file.
 */
#include "interchange/normalising/normalised_writers.h"

#include <cmath>

#include "interchange/errors/errors.h"
#include "interchange/fits/fits_file.h"
#include "interchange/ftxt/ftxt_writer.h"
#include "interchange/solution/wavelength_solution.h"
#include "textio/plain_text.h"

namespace kora::interchange {

namespace {

// Whatever is not Spline3 reads as "legendre", so a further Function value would be mislabelled
// until it gets its own word here.
const char* functionWord(IterativeOptions::Function f) {
  return f == IterativeOptions::Function::Spline3 ? "spline3" : "legendre";
}

// The singular is for exactly 1: 1 gives "1 pass", while 0 gives "0 passes".
std::string counted(long long n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The iterative fit's options and outcome, as keywords.
void writeIterativeKeys(FitsFile& file, const IterativeRecord& r) {
  const IterativeOptions& o = r.options;
  const bool spline = o.function == IterativeOptions::Function::Spline3;
  // The counts arrive as int and std::size_t; one conversion hands writeKey a single integer type.
  const auto whole = [](auto n) { return static_cast<long long>(n); };
  file.writeKey("KORA_CTY", std::string("ITERATIVE"), "continuum fitted with iterative rejection");
  file.writeKey("CONTFUNC", std::string(functionWord(o.function)),
                "continuum function of the point index");
  // The same number counts pieces for a spline and terms for a Legendre series, so the card's
  // comment has to follow the function.
  file.writeKey("CONTORDR", whole(o.order), spline ? "spline3 pieces" : "legendre terms");
  file.writeKey("CONTLREJ", o.lowReject, "low rejection limit, sigma (0: none)");
  file.writeKey("CONTHREJ", o.highReject, "high rejection limit, sigma (0: none)");
  file.writeKey("CONTNITE", whole(o.niterate), "rejecting passes at most");
  file.writeKey("CONTGROW", whole(o.grow), "points rejected either side of a rejection");
  file.writeKey("CONTPASS", whole(r.passes), "rejecting passes made");
  file.writeKey("CONTNFIT", whole(r.fitted), "points with a finite flux, fitted first");
  // This is a part of CONTNFIT, not an addition to it: 4000 fitted and 312 rejected leave 3688
  // points in the final fit.
  file.writeKey("CONTNREJ", whole(r.rejected), "of those, points out of the final fit");
}

// Writes to the current HDU, so it must be called after that HDU is created and before the next
// one is. The iterative branch returns early, which keeps KORA_A..KORA_D out of a header whose
// continuum has no such coefficients.
void writeProvenance(FitsFile& file, const ContinuumRecord& continuum, const std::string& input) {
  if (continuum.iterative) {
    writeIterativeKeys(file, *continuum.iterative);
    file.writeHistory(
        "kora-normalise: flux divided by the continuum fitted with iterative "
        "rejection, " +
        iterativeOptionsText(*continuum.iterative) + "; input " + textio::shownBytes(input));
    return;
  }
  if (continuum.anchors)
    file.writeKey("KORA_CTY", std::string("ANCHORS"));
  if (!continuum.placedBy.empty())
    file.writeKey("KORA_APL", continuum.placedBy);
  // Also taken for anchors whose curve is a polynomial, so KORA_CTY = 'ANCHORS' and the four
  // coefficients can stand in one header. The x in the card is scaled: at 5000 Angstrom x is 5,
  // and the continuum is A + 5*B + 25*C + 125*D.
  if (const auto& c = continuum.coefficients) {
    file.writeExactKey("KORA_A", c->A, "continuum A + B*x + C*x^2 + D*x^3, x = wave/1000");
    file.writeExactKey("KORA_B", c->B, "continuum coefficient B");
    file.writeExactKey("KORA_C", c->C, "continuum coefficient C");
    file.writeExactKey("KORA_D", c->D, "continuum coefficient D");
  }
  // Anchors without coefficients can only be described as the spline, whose shape the reader must
  // rebuild from the table ANCHORS; otherwise the history names the coefficients and mentions the
  // anchors if there are any.
  if (continuum.anchors && !continuum.coefficients) {
    file.writeHistory("kora-normalise: flux divided by Akima's spline through the " +
                      anchorsText(continuum) + " (table ANCHORS); input " +
                      textio::shownBytes(input));
  } else {
    file.writeHistory(
        "kora-normalise: flux divided by the continuum of KORA_A..KORA_D, x = "
        "wavelength in Angstrom / 1000; " +
        (continuum.anchors ? "through the " + anchorsText(continuum) + "; " : std::string()) +
        "input " + textio::shownBytes(input));
  }
}

// The anchors a continuum passes through, as the table ANCHORS.
void writeAnchorTable(FitsFile& file, const Anchors& anchors) {
  // The file takes whole columns, so the anchors are split into four vectors. Each anchor adds one
  // value to each, which keeps them equally long and row k the k-th anchor.
  std::vector<double> wavelength, height, error;
  std::vector<bool> measured;
  for (const Anchor& a : anchors) {
    wavelength.push_back(a.wavelength);
    height.push_back(a.height);
    error.push_back(a.error);
    measured.push_back(a.measured);
  }
  file.createBinaryTable("ANCHORS", {"WAVELENGTH", "HEIGHT", "ERROR", "MEASURED"},
                         {"1D", "1D", "1D", "1L"}, {"Angstrom", "", "", ""});
  // The first argument is the 1-based column, in the order of the names given above; the second is
  // the first row. Reordering the names means renumbering these calls.
  file.writeColumn(1, 1, wavelength);
  file.writeColumn(2, 1, height);
  file.writeColumn(3, 1, error);
  file.writeLogicalColumn(4, 1, measured);
}

// The endings that name a form, and what that form is called.
struct NamedForm {
  bool fits;
  const char* word;
  const char* endings[3];
};
// The order is relied on: normalisedOutputIsFits takes index 0 as FITS and index 1 as text when it
// looks up the opposite form. Each entry fills all three endings, since endingsOf and the search
// read all three.
constexpr NamedForm kNamedForms[] = {
    {true, "FITS", {".fits", ".fit", ".fts"}},
    {false, "text", {".txt", ".dat", ".csv"}},
};

std::string endingsOf(const NamedForm& form) {
  return std::string(form.endings[0]) + ", " + form.endings[1] + " or " + form.endings[2];
}

}  // namespace

// Dereferences `anchors` without a test, so callers check that it is not null first. When kora
// placed the anchors, the measured count is left out: placedBy "AUTO" with five anchors gives "5
// anchors placed by --auto".
std::string anchorsText(const ContinuumRecord& continuum) {
  std::size_t measured = 0;
  for (const Anchor& a : *continuum.anchors)
    measured += a.measured ? 1 : 0;
  const std::size_t count = continuum.anchors->size();
  if (!continuum.placedBy.empty()) {
    return std::to_string(count) + (count == 1 ? " anchor" : " anchors") + " placed by --" +
           textio::lower(continuum.placedBy);
  }
  return std::to_string(count) + (count == 1 ? " anchor (" : " anchors (") +
         std::to_string(measured) + " measured)";
}

// Tells the outcome of the fit, where iterativeOptionsText tells its settings; the text header
// prints both.
std::string iterativeText(const IterativeRecord& r) {
  const IterativeOptions& o = r.options;
  const bool spline = o.function == IterativeOptions::Function::Spline3;
  return std::string("iterative ") + functionWord(o.function) + " of " +
         counted(o.order, spline ? "piece" : "term", spline ? "pieces" : "terms") + ", " +
         std::to_string(r.rejected) + " of " +
         counted(static_cast<long long>(r.fitted), "point", "points") + " rejected in " +
         counted(r.passes, "pass", "passes");
}

std::string iterativeOptionsText(const IterativeRecord& r) {
  const IterativeOptions& o = r.options;
  const bool spline = o.function == IterativeOptions::Function::Spline3;
  // A limit of 0 switches that side's rejection off, so 2 reads "2 sigma" and 0 reads "none".
  const auto level = [](double sigma) {
    return sigma > 0 ? shortestNumber(sigma) + " sigma" : std::string("none");
  };
  return std::string(functionWord(o.function)) + " of " +
         counted(o.order, spline ? "piece" : "term", spline ? "pieces" : "terms") + ", low " +
         level(o.lowReject) + ", high " + level(o.highReject) + ", at most " +
         counted(o.niterate, "pass", "passes") + ", grow " + std::to_string(o.grow);
}

bool normalisedOutputIsFits(const std::optional<std::string>& output,
                            const std::optional<std::string>& format, bool fitsInput) {
  // Standard output is settled first because "-" has no ending to judge by; without this it would
  // fall through to the input's form, and a FITS input would send FITS there.
  if (output && *output == "-") {
    if (format && *format == "fits") {
      throw UsageError(
          "--output - writes text to standard output; FITS goes to a file: give --output "
          "FILE.fits");
    }
    return false;
  }
  // With no output name this is empty and matches no ending, so the choice falls to the format or
  // the input at the end.
  const std::string name = output ? textio::lower(*output) : std::string();
  for (const NamedForm& form : kNamedForms) {
    for (const char* ending : form.endings) {
      if (!name.ends_with(ending))
        continue;
      // The opposite form, whose endings would agree with the format given. For --format text with
      // --output a.fits the message therefore suggests .txt, .dat or .csv.
      const NamedForm& other = kNamedForms[form.fits ? 1 : 0];
      if (format && (*format == "fits") != form.fits) {
        throw UsageError("--format " + *format + " contradicts --output " +
                         textio::shownBytes(*output) + " (a " + ending + " name means " +
                         form.word + "): leave out --format, or end the name in " +
                         endingsOf(other));
      }
      return form.fits;
    }
  }
  // Reached when the name settles nothing. A format other than "fits" counts as text here; its
  // spelling is not checked.
  return format ? *format == "fits" : fitsInput;
}

// Works on its own copy of the name, in two cuts: "/data/star.fits.gz" loses ".gz", then ".fits",
// and becomes "/data/star.norm.fits" or "/data/star.norm.txt".
std::string normalisedOutputName(std::string input, bool fits) {
  // The length test comes first because size() - 3 is unsigned and would wrap round for a shorter
  // name.
  if (input.size() >= 3 && textio::lower(std::string_view(input).substr(input.size() - 3)) == ".gz")
    input.resize(input.size() - 3);
  const auto slash = input.rfind('/');
  const auto dot = input.rfind('.');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot counts only after the first character of the file name. In "/data.v2/star" the dot
  // belongs to the folder and nothing is cut; ".spec" begins with its dot and stays whole, giving
  // ".spec.norm.txt".
  if (dot != std::string::npos && dot > nameStart)
    input.resize(dot);
  return input + (fits ? ".norm.fits" : ".norm.txt");
}

// Fills one buffer and hands it to `sink` when it reaches kPiece, then reuses it. The view passed
// is valid only during the call, so a sink that needs the text later must copy it.
void writeNormalisedText(const NormalisedSpectrum& s, const std::string& inputName,
                         const ContinuumRecord& continuum,
                         const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const bool hasError = !s.error.empty();
  const bool hasContinuumError = !s.continuumError.empty();
  std::string text;
  text += "# kora-normalise: " + textio::shownBytes(inputName) + " divided by its continuum\n";
  if (continuum.anchors)
    text += "# continuum through " + anchorsText(continuum) + "\n";
  if (const auto& r = continuum.iterative) {
    text += "# continuum " + iterativeText(*r) + "\n";
    text +=
        "# continuum = fitted to the flux against the point's index with iterative "
        "rejection: " +
        iterativeOptionsText(*r) + "\n";
  } else if (const auto& c = continuum.coefficients) {
    text += "# continuum = A + B*x + C*x^2 + D*x^3, x = wavelength / 1000\n";
    text += "# A = " + shortestNumber(c->A) + "\n";
    text += "# B = " + shortestNumber(c->B) + "\n";
    text += "# C = " + shortestNumber(c->C) + "\n";
    text += "# D = " + shortestNumber(c->D) + "\n";
  } else {
    text += "# continuum = Akima's spline through (wavelength, height) of the anchors\n";
  }
  text += std::string("# columns: wavelength (Angstrom), normalised flux, continuum") +
          (hasError ? ", normalised error" : "") + (hasContinuumError ? ", continuum error" : "") +
          "\n";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Skipping here keeps NaN out of the flux column, and the lines written can be fewer than
    // s.size().
    if (s.isSetAside(i))
      continue;
    text += shortestNumber(s.wavelength[i]) + ' ' + shortestNumber(s.normalised[i]) + ' ' +
            shortestNumber(s.continuum[i]);
    if (hasError)
      text += ' ' + shortestNumber(s.error[i]);
    if (hasContinuumError)
      text += ' ' + shortestNumber(s.continuumError[i]);
    text += '\n';
    // Tested after a full line, so a piece ends at a line end and may exceed kPiece by part of a
    // line.
    if (text.size() >= kPiece) {
      sink(text);
      text.clear();
    }
  }
  // Sends the remainder. A spectrum with no points still yields its header this way.
  if (!text.empty())
    sink(text);
}

std::string formatNormalisedText(const NormalisedSpectrum& s, const std::string& inputName,
                                 const ContinuumRecord& c) {
  std::string text;
  writeNormalisedText(s, inputName, c, [&text](std::string_view piece) { text += piece; });
  return text;
}

void writeNormalisedFits(FitsFile& file, const NormalisedSpectrum& s, const ImportedSpectrum& input,
                         const ContinuumRecord& c) {
  // The image form needs both a wavelength solution and pixel numbers; lacking either, the
  // spectrum is written as a table alone.
  const bool image = input.solution.has_value() && !s.pixel.empty();
  const bool hasError = !s.error.empty();
  const auto rows = static_cast<std::int64_t>(s.size());
  if (image) {
    file.createImage(-64, {rows});
    if (rows > 0)
      file.writePixels(1, s.normalised);
    // The first pixel kept becomes pixel 1 of the new image, so the solution is moved to it: if
    // pixels 101 to 600 were kept, it is moved to 101. This holds only because pointsInRange keeps
    // image pixels consecutive. With no rows there is no front() to read, hence 1.
    const std::int64_t first = rows > 0 ? s.pixel.front() : 1;
    for (const std::string& card : input.solution->movedTo(first).cards()) {
      file.writeCard(card);
    }
  } else {
    // A FITS primary HDU cannot be a binary table, so one without axes goes before it.
    file.createImage(8, {});
  }
  writeProvenance(file, c, input.file);

  // The wavelength column: the input's own when it holds Angstrom (a table
  // read in another unit, or as log10, is written in Angstrom under the
  // standard name, since converting back could change the last digit).
  std::string waveName = "WAVELENGTH", waveUnit = "Angstrom";
  // All the conditions must hold for the input's name to be kept. A column WAVE in Angstrom, or
  // with no unit, stays WAVE; one in nm (10 Angstrom per unit) becomes WAVELENGTH, because
  // s.wavelength is already converted. The rfind from position 0 is a starts-with test.
  if (!image && !input.waveColumn.empty() && textio::lower(input.waveColumn) != "loglam" &&
      input.waveColumn.rfind("column ", 0) != 0 &&
      (input.waveUnit.empty() || angstromPerUnit(input.waveUnit) == 1) && input.hdu >= 0) {
    waveName = input.waveColumn;
    waveUnit = input.waveUnit.empty() ? "Angstrom" : input.waveUnit;
  }
  // Names, forms and units grow in step, and the column pointers below must follow the same order,
  // or values would land under the wrong heading.
  std::vector<std::string> names{waveName, "FLUX", "CONTINUUM"};
  std::vector<std::string> forms{"1D", "1D", "1D"};
  std::vector<std::string> units{waveUnit, "", ""};
  if (hasError) {
    names.push_back("ERROR");
    forms.push_back("1D");
    units.push_back("");
  }
  const bool hasContinuumError = !s.continuumError.empty();
  if (hasContinuumError) {
    names.push_back("CONTINUUM_ERROR");
    forms.push_back("1D");
    units.push_back("");
  }
  file.createBinaryTable("NORMALISED", names, forms, units);
  if (rows > 0) {
    // Pointers avoid copying long columns; the vectors belong to `s`, which outlives the call.
    std::vector<const std::vector<double>*> columns{&s.wavelength, &s.normalised, &s.continuum};
    if (hasError)
      columns.push_back(&s.error);
    if (hasContinuumError)
      columns.push_back(&s.continuumError);
    file.writeDoubleRows(1, columns);
  }
  // Repeated on purpose: the current HDU is now the table. It has to come before writeAnchorTable,
  // which starts another HDU.
  writeProvenance(file, c, input.file);
  if (c.anchors)
    writeAnchorTable(file, *c.anchors);
}

std::string formatNormalisedFits(const NormalisedSpectrum& s, const ImportedSpectrum& input,
                                 const ContinuumRecord& c) {
  FitsFile file = FitsFile::createMemory(input.file);
  writeNormalisedFits(file, s, input, c);
  return file.memoryBytes();
}

}  // namespace kora::interchange
