#pragma once
// The picture drawn by a module loaded on demand, so that a run without a
// picture never loads Qt: kora-picture.so holds the drawing on Qt's painter,
// and a program calls drawPictureOnDemand, which loads it with the first
// picture and keeps it for the rest of the process.
//
// The module lies beside the program (the build tree) or in the package's
// library folder (installed); the boundary between them is one C function
// that takes a PictureCall and lets no exception out.
#include <span>
#include <string>

#include "interchange/continuum/anchors.h"
#include "interchange/errors/errors.h"
#include "interchange/normalising/normalise.h"

namespace kora::interchange {

inline constexpr char kPictureModuleName[] = "kora-picture.so";
inline constexpr char kPictureModuleEntry[] = "kora_draw_normalised_picture";

// What crosses the boundary: the picture's ingredients in, its bytes or the
// failure out.
struct PictureCall {
  enum class Outcome { Drawn, Failed, OutOfMemory };

  const NormalisedSpectrum* spectrum = nullptr;
  const std::string* title = nullptr;
  const std::string* subtitle = nullptr;
  std::span<const Anchor> anchors;
  std::span<const char> rejected;  // empty, or one a point of `spectrum`

  Outcome outcome = Outcome::Failed;
  std::string png;
  ErrorKind kind = ErrorKind::Output;
  std::string reason, advice;
};

using PictureEntry = void (*)(PictureCall*);

// drawNormalisedPicture (normalised_picture.h) through the module: the same
// bytes and the same failures. A module that cannot be found or loaded is an
// Output error that names where it was looked for and why it failed.
std::string drawPictureOnDemand(const NormalisedSpectrum& spectrum, const std::string& title,
                                const std::string& subtitle, std::span<const Anchor> anchors,
                                std::span<const char> rejected = {});

}  // namespace kora::interchange
