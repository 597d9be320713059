# The I/O layer's sources, relative to the project root: one list for the main build and for
# fuzz/, which compiles them itself. Needs cmake/platform.cmake.
set(io_sources
  io/descriptor_${hook_chain_platform}.cpp
  io/executable.cpp
  io/executable_${hook_chain_platform}.cpp
  io/os_error.cpp
  io/path_text.cpp
  io/processors_${hook_chain_platform}.cpp
  io/sink.cpp
)
if(WIN32)
  # Child processes, their command line and environment block: what the driver, the fixture, the
  # tests' support and the fake CLI share on Windows.
  list(APPEND io_sources io/windows_process.cpp io/windows_text.cpp)
endif()
