# The platform's file suffix: code that differs by platform sits in *_posix.cpp and *_windows.cpp
# files, and every source list picks its own with ${hook_chain_platform}.
if(WIN32)
  set(hook_chain_platform windows)
else()
  set(hook_chain_platform posix)
endif()
