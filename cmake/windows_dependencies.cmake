# What the Windows build takes from elsewhere, since Debian ships no Windows builds of it:
# SQLite from its amalgamation (scripts/fetch-sqlite, pinned and checked), nlohmann/json's
# header-only tree, and GoogleTest built from Debian's sources with the cross compiler. Included
# before the project's own warning flags, which are not meant for code we do not write.

if(NOT HOOK_CHAIN_SQLITE_SOURCE)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite
                  OUTPUT_VARIABLE fetched_sqlite RESULT_VARIABLE fetch_status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "scripts/fetch-sqlite could not provide the SQLite amalgamation")
  endif()
  set(HOOK_CHAIN_SQLITE_SOURCE ${fetched_sqlite} CACHE PATH
      "Directory holding sqlite3.c and sqlite3.h of the SQLite amalgamation")
endif()
add_library(sqlite3 STATIC ${HOOK_CHAIN_SQLITE_SOURCE}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${HOOK_CHAIN_SQLITE_SOURCE})
# SQLite's defaults, serialized threading as Debian builds it, and nothing of the npm package's
# own options.
target_compile_definitions(sqlite3 PRIVATE SQLITE_THREADSAFE=1)
target_compile_options(sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS sqlite3)

# Copied into the build, so that the host's /usr/include never reaches the cross compiler.
find_path(HOOK_CHAIN_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
file(COPY ${HOOK_CHAIN_NLOHMANN_INCLUDE}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/third_party)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(HOOK_CHAIN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources (Debian package googletest)")
if(BUILD_TESTING AND EXISTS ${HOOK_CHAIN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${HOOK_CHAIN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main too.
  set(GTest_FOUND TRUE)
endif()
