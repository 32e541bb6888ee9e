#pragma once
// Whether the window can use an F.txt: the window's own load and axis scale,
// run in-process on the text before it is written anywhere.
#include <string_view>

namespace kora::interchange {

// Runs on `text`, as the window's F.txt, what the window does with it at
// start and at a press: the load that finds the largest flux, the render's
// load that scales every flux to it and gives each its row, the wavelength
// and flux axes, and a press's readout at either edge of the picture. Throws
// ToolError (ErrorKind::Content) saying in words why the window could not use
// the text; the caller puts the input's name in front.
void checkWindowCanUse(std::string_view text);

}  // namespace kora::interchange
