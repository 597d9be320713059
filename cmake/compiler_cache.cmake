# Compiles through ccache when it is installed, so that the four builds of the same sources, and
# every checkout of the project in another folder (a clean clone in CI), reuse each other's
# objects. Without ccache nothing changes.
#
# Objects are shared between checkouts because ccache rewrites paths under the base directory (the
# project root) to relative ones, and -ffile-prefix-map keeps the root out of the objects. The
# cache sits in the user's cache folder, bounded in size; scripts/test reads its counters there to
# print a run's hit rate.
#
# usage: include(path/to/cmake/compiler_cache.cmake) before any target.
find_program(HOOK_CHAIN_CCACHE ccache)
if(NOT HOOK_CHAIN_CCACHE)
  return()
endif()

# The project's cache folder, as scripts/fetch-sqlite and scripts/test find it.
if(NOT "$ENV{HOOK_CHAIN_CACHE}" STREQUAL "")
  set(hook_chain_cache "$ENV{HOOK_CHAIN_CACHE}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(hook_chain_cache "$ENV{XDG_CACHE_HOME}/hook_chain")
else()
  set(hook_chain_cache "$ENV{HOME}/.cache/hook_chain")
endif()
get_filename_component(hook_chain_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(hook_chain_ccache_dir "${hook_chain_cache}/ccache")

# ccache hands the compiler the sources under the base directory by paths relative to the build
# folder, which the absolute prefix map no longer matches: the relative prefix maps them to the
# same project-relative names (failure reports and the case table depend on them).
file(RELATIVE_PATH hook_chain_root_from_build "${CMAKE_BINARY_DIR}" "${hook_chain_root}")
string(REGEX REPLACE "/$" "" hook_chain_root_from_build "${hook_chain_root_from_build}")
add_compile_options("-ffile-prefix-map=${hook_chain_root_from_build}/=")
# ccache 4.7 takes its settings from the environment, not from its command line.
set(hook_chain_launcher
    ${CMAKE_COMMAND} -E env
    "CCACHE_DIR=${hook_chain_ccache_dir}"
    "CCACHE_BASEDIR=${hook_chain_root}"
    # One run of every build (ci, asan, tsan, windows, fuzz) takes about 0.2 GB; older objects go
    # first.
    "CCACHE_MAXSIZE=3G"
    # Objects hold no working directory (the prefix map), so it need not split the cache.
    "CCACHE_NOHASHDIR=1"
    # ccache leaves the prefix maps out of its hash, yet they change the objects (every
    # std::source_location): a change to them must start a cache of its own.
    "CCACHE_NAMESPACE=file-prefix-map=${hook_chain_root_from_build}/"
    ${HOOK_CHAIN_CCACHE})
set(CMAKE_C_COMPILER_LAUNCHER ${hook_chain_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${hook_chain_launcher})
