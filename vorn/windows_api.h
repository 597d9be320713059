// The Windows API, included with the two macros every file of vorn wants set before it: no `min`
// and `max` macros (they break std::min and std::numeric_limits<T>::max) and none of the rarely
// used parts. vorn shares no code with the program that tests it, so it keeps its own copy.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
