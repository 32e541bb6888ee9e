#pragma once
// A cfitsio file name for a file already open for reading and writing, so that
// cfitsio can write a new FITS file into a file made elsewhere (a temporary
// file created exclusively beside an output). cfitsio never opens, closes or
// removes the file; it reads, writes, seeks and truncates through the
// descriptor (at a position the driver keeps, so that a seek costs nothing),
// whose offset is left where its last read or write ended once it closes.
#include <string>

namespace kora::interchange {

// "korafd://N" for descriptor N, cfitsio's driver for it registered once.
std::string fitsNameForDescriptor(int descriptor);

// The system's error (errno) of the driver's last failed call on this thread,
// 0 if none since the last take; taking it clears it.
int takeDescriptorError();

}  // namespace kora::interchange
