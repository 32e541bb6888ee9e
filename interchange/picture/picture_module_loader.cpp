/*
 * Finds the picture module on disk, loads it once with dlopen and passes drawing requests through
 * its single C entry point. The request is a PictureCall on the caller's stack that borrows the
 * inputs and brings back either the PNG bytes or a failure, which is thrown here on the program's
 * side.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <new>
#include <string>

#include "interchange/picture/picture_module.h"

#ifndef KORA_PICTURE_MODULE_DIR
#error "KORA_PICTURE_MODULE_DIR: the module's installed folder, relative to the programs'"
#endif

namespace kora::interchange {

namespace {

// The folder of the running program, from the kernel's own link.
std::string programFolder() {
  std::array<char, PATH_MAX> path{};
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0)
    return ".";
  const std::string exe(path.data(), static_cast<std::size_t>(n));
  return exe.substr(0, exe.find_last_of('/'));
}

// Loaded once; kept until the process ends (Qt is not made to be unloaded).
PictureEntry loadEntry() {
  // A static initialiser that throws leaves the variable unset, so after a failure the next
  // picture searches again.
  static const PictureEntry entry = [] {
    const std::string folder = programFolder();
    std::string tried, why;
    for (const std::string& path :
         {folder + "/" + kPictureModuleName,
          folder + "/" KORA_PICTURE_MODULE_DIR "/" + kPictureModuleName}) {
      // Only an absent file moves the search on; one that exists but fails to load throws at once,
      // without trying the second folder.
      if (::access(path.c_str(), F_OK) != 0) {
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      // RTLD_NOW makes unresolved symbols fail here, with a message, instead of in the middle of
      // drawing.
      void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      const char* error = module == nullptr ? ::dlerror() : nullptr;
      void* symbol = module != nullptr ? ::dlsym(module, kPictureModuleEntry) : nullptr;
      if (symbol != nullptr)
        return reinterpret_cast<PictureEntry>(symbol);
      why = error != nullptr ? error : path + ": has no " + kPictureModuleEntry;
      throw ToolError(ErrorKind::Output, "cannot load the picture module: " + why,
                      "reinstall kora");
    }
    throw ToolError(ErrorKind::Output, "cannot find the picture module (looked for " + tried + ")",
                    "reinstall kora");
  }();
  return entry;
}

}  // namespace

std::string drawPictureOnDemand(const NormalisedSpectrum& spectrum, const std::string& title,
                                const std::string& subtitle, std::span<const Anchor> anchors,
                                std::span<const char> rejected) {
  PictureCall call;
  call.spectrum = &spectrum;
  call.title = &title;
  call.subtitle = &subtitle;
  call.anchors = anchors;
  call.rejected = rejected;
  loadEntry()(&call);
  switch (call.outcome) {
    case PictureCall::Outcome::Drawn:
      // A member of a local is not moved implicitly, so without std::move the image would be
      // copied.
      return std::move(call.png);
    case PictureCall::Outcome::OutOfMemory:
      throw std::bad_alloc();
    case PictureCall::Outcome::Failed:
      break;
  }
  throw ToolError(call.kind, call.reason, call.advice);
}

}  // namespace kora::interchange
