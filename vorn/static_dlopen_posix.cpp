// The static vorn's dlopen: a refusal of its own instead of glibc's.
//
// SQLite's extension loader is the only caller of dlopen in vorn, and vorn never loads an
// extension. glibc's dlopen, called from a static program, needs at run time the shared libraries
// of the glibc it was linked with, and the linker warns of it at every static link that refers to
// it. The static link routes SQLite's reference here instead (-Wl,--wrap=dlopen,
// vorn/CMakeLists.txt): loading a library is refused, as dlopen refuses a file it cannot load
// (SQLite then reports that the extension could not be loaded).

extern "C" void* __wrap_dlopen(const char* /*file*/, int /*mode*/) { return nullptr; }
