#pragma once
// The two kinds of HDU that hold a spectrum, each read into `out.read` with
// what was read added to `out.description`. An HDU that holds nothing we read
// as a spectrum throws ToolError of kind NoSpectrum; one whose spectrum cannot
// be used, of kind Content; cfitsio's own failures are FitsError.
#include "interchange/fits/fits_file.h"
#include "interchange/model/spectrum.h"

namespace kora::interchange {

// A 1-D image, or one row of a 2-D image or of band 1 of a 3-D IRAF image,
// with its wavelength solution.
void readImageHdu(FitsFile& file, const ImportOptions& options, ImportedSpectrum& out);

// A binary or ASCII table: one row a point, or one row holding the whole
// spectrum in vector columns.
void readTableHdu(FitsFile& file, const ImportOptions& options, ImportedSpectrum& out);

}  // namespace kora::interchange
