#pragma once
// The picture of a normalisation: two panels in one PNG, the spectrum with
// its continuum in red above, the normalised spectrum with a dashed line at 1
// below. Drawn with Qt's painter on an image (no window, no widget headers);
// when the program has no GUI application object, a headless one is made for
// the fonts. With anchors, the upper panel marks them; with a continuum
// fitted with rejection, the points rejected; it shades the continuum's error
// band where that is known.
#include <span>
#include <string>

#include "interchange/continuum/anchors.h"
#include "interchange/normalising/normalise.h"

namespace kora::interchange {

inline constexpr int kPictureWidth = 1200;
inline constexpr int kPictureHeight = 900;

// The PNG file's bytes. `title` names the input; `subtitle`, a line below it,
// gives the continuum. `anchors`, those the continuum passes through, are
// marked where they lie in the drawn wavelength span: a hollow circle for a
// height given, a filled one for a height measured. The band of the
// continuum's error is shaded where the spectrum carries it. `rejected`, empty
// or one a point (non-zero for a point the continuum's fit rejected), marks
// those points' flux in another colour. Throws ToolError when nothing can be
// drawn (no point with a finite wavelength and flux), std::bad_alloc when
// memory runs out for the image or its encoding.
std::string drawNormalisedPicture(const NormalisedSpectrum& spectrum, const std::string& title,
                                  const std::string& subtitle, std::span<const Anchor> anchors = {},
                                  std::span<const char> rejected = {});

}  // namespace kora::interchange
