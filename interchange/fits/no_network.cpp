// cfitsio is linked whole into the programs, without the network library its
// URL drivers call: every FITS file here is opened by us, from a name on disk,
// a descriptor or bytes in memory, never fetched. These six calls, the only
// ones its drivers make, answer that no network is there (libcurl's "failed
// to initialise", 2), so a URL given to cfitsio fails as it would on a machine
// without the library, and a run maps some thirty libraries fewer.
#include <cstddef>

extern "C" {

int curl_global_init(long) {
  return 2;
}
void curl_global_cleanup() {}
void* curl_easy_init() {
  return nullptr;
}
int curl_easy_setopt(void*, int, ...) {
  return 2;
}
int curl_easy_perform(void*) {
  return 2;
}
void curl_easy_cleanup(void*) {}
}
