#include <Qen/Export.h>

namespace Qen::librariesBuilt {

// Only the function of this build's own standard library exists.
#if defined(_LIBCPP_VERSION)
void withLibcxx() {}
#elif defined(_GLIBCXX_DEBUG)
void withLibstdcxxInDebugMode_GLIBCXX_DEBUG() {}
#else
void withLibstdcxx() {}
#endif

}  // namespace Qen::librariesBuilt
