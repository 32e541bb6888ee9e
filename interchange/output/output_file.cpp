#include "interchange/output/output_file.h"

#include <cstring>

#include "interchange/errors/errors.h"
#include "platform/host_file.h"

namespace kora::interchange {

void writeFileAtomically(const std::string& path, const std::string& bytes, bool force) {
  // A link is followed (the link stays, its target gets the new text);
  // anything but a regular file is never renamed over. An existing output is
  // the user's data: the new text is on the disk before it replaces it.
  using platform::BesideFailure;
  const platform::BesideResult result = platform::writeFileBeside(
      path, bytes, force ? platform::BesideMode::CreateOrReplace : platform::BesideMode::Create,
      platform::Sync::WhenReplacing);
  const std::string why = std::strerror(result.err);
  std::string what;
  switch (result.failure) {
    case BesideFailure::None:
      return;
    case BesideFailure::Exists:
      what = "exists; give --force to replace it";
      break;
    case BesideFailure::NotRegularFile:
      what = "is not a regular file; refused (write to standard output with --output -)";
      break;
    case BesideFailure::CannotFollow:
      what = "cannot follow it: " + why;
      break;
    case BesideFailure::CannotCreateBeside:
      what = "cannot create a file beside it: " + why;
      break;
    case BesideFailure::CannotSetMode:
      what = "cannot set its mode: " + why;
      break;
    case BesideFailure::CannotWrite:
    case BesideFailure::CannotOpenExisting:
      what = "cannot write: " + why;
      break;
    case BesideFailure::CannotReplace:
      what = "cannot replace it: " + why;
      break;
    case BesideFailure::CannotCreate:
      what = "cannot create it: " + why;
      break;
  }
  throw ToolError(ErrorKind::Output, path + ": " + what);
}

}  // namespace kora::interchange
