#pragma once

// A program and the libraries must use the same standard library, in the same mode: libstdc++'s
// debug mode (`_GLIBCXX_DEBUG`) lays out the containers that the headers pass otherwise, and
// libc++ is another library altogether, so a program that mixed them would link and then fail at
// run time. Each build of the libraries defines one of these functions, the one of its own
// standard library, and every file that includes the headers refers to the one of its own. A
// program built otherwise than the libraries fails to link, with an undefined reference to the
// function that names how the program was built.

#include <version>

namespace Qen::librariesBuilt {

QEN_EXPORT void withLibstdcxx();
QEN_EXPORT void withLibstdcxxInDebugMode_GLIBCXX_DEBUG();
QEN_EXPORT void withLibcxx();

/// Kept in every object file, even by a linker that drops unused sections, so that the reference
/// reaches the linker however little of the headers the file uses.
[[gnu::used, gnu::retain]] inline void (*const asThisFileIs)() =
#if defined(_LIBCPP_VERSION)
    &withLibcxx;
#elif defined(_GLIBCXX_DEBUG)
    &withLibstdcxxInDebugMode_GLIBCXX_DEBUG;
#else
    &withLibstdcxx;
#endif

}  // namespace Qen::librariesBuilt
