// For programs that link the media code in (the tests, the benchmarks): nothing to load.
#include "host/app/media.h"

namespace host {

const MediaApi& media() { return *vorn_media_api(); }

}  // namespace host
