// kora-picture.so: the picture of a normalisation, loaded on demand by the
// programs that draw one (picture_module.h).
#include "interchange/picture/picture_module.h"

#include <new>

#include "interchange/picture/normalised_picture.h"

// The loader finds this function through dlsym by the string in kPictureModuleEntry, so the name,
// the C linkage and the default visibility must all stay. A failure goes back as fields of the
// call, which drawPictureOnDemand turns into an exception again.
extern "C" __attribute__((visibility("default"))) void kora_draw_normalised_picture(
    kora::interchange::PictureCall* call) {
  using kora::interchange::PictureCall;
  try {
    call->png = kora::interchange::drawNormalisedPicture(
        *call->spectrum, *call->title, *call->subtitle, call->anchors, call->rejected);
    call->outcome = PictureCall::Outcome::Drawn;
  } catch (const kora::interchange::ToolError& e) {
    call->outcome = PictureCall::Outcome::Failed;
    call->kind = e.kind();
    call->reason = e.reason();
    call->advice = e.advice();
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, its base class, or running out of memory would
    // be reported as Failed.
    call->outcome = PictureCall::Outcome::OutOfMemory;
  } catch (const std::exception& e) {
    call->outcome = PictureCall::Outcome::Failed;
    call->reason = std::string("cannot draw the picture: ") + e.what();
  } catch (...) {
    call->outcome = PictureCall::Outcome::Failed;
    call->reason = "cannot draw the picture";
  }
}
