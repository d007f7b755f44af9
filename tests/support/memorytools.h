#ifndef VELMORA_TESTS_SUPPORT_MEMORYTOOLS_H
#define VELMORA_TESTS_SUPPORT_MEMORYTOOLS_H

// Whether a memory tool runs the suite. Sanitizers reserve more address
// space than any limit a test could set and keep freed memory, valgrind adds
// its own, so address-space limits and resident sizes mean nothing under them.
// VELMORA_UNDER_SANITIZER is defined in a sanitizer build.

#include <QString>
#include <QtGlobal>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_UNDER_SANITIZER 1
#endif
#endif

namespace support {

// A sanitizer build, or a run under valgrind.
inline bool memoryToolRunning()
{
#ifdef VELMORA_UNDER_SANITIZER
    return true;
#else
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND)
        return true;
#endif
    return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("vgpreload"));
#endif
}

} // namespace support

#endif
