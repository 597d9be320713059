// Compiled into each test target alone, with the target's PATHS: it defines the constants the
// target was given and no other.
#include "selftest/support/build_paths.h"

namespace selftest::build_paths {

#ifdef HOOK_CHAIN_PROGRAM
// A const at namespace scope has internal linkage unless declared extern before; the header's
// declaration is what lets the target's other files link to this definition.
const char* const hook_chain_program = HOOK_CHAIN_PROGRAM;
#endif
#ifdef HOOK_CHAIN_FAKE_PROGRAM
const char* const hook_chain_fake_program = HOOK_CHAIN_FAKE_PROGRAM;
#endif
#ifdef HOOK_CHAIN_MISSING_CLI_PROGRAM
const char* const hook_chain_missing_cli_program = HOOK_CHAIN_MISSING_CLI_PROGRAM;
#endif
#ifdef FAKE_VORN_PATH
// Here the macro ends in _PATH and the constant does not.
const char* const fake_vorn = FAKE_VORN_PATH;
#endif
#ifdef HOOK_CHAIN_SOURCE
const char* const hook_chain_source = HOOK_CHAIN_SOURCE;
#endif
#ifdef VORN_PATH
const char* const vorn = VORN_PATH;
#endif
#ifdef VORN_WITH_PAUSES_PATH
const char* const vorn_with_pauses = VORN_WITH_PAUSES_PATH;
#endif
#ifdef HOOK_SOAK_PROGRAM
const char* const hook_soak_program = HOOK_SOAK_PROGRAM;
#endif
#ifdef HOOK_SOAK_FAULTY_PROGRAM
const char* const hook_soak_faulty_program = HOOK_SOAK_FAULTY_PROGRAM;
#endif
#ifdef README_PATH
const char* const readme = README_PATH;
#endif
#ifdef INTERRUPTED_PROGRAM_PATH
const char* const interrupted_program = INTERRUPTED_PROGRAM_PATH;
#endif
#ifdef JUNIT_SCHEMA
// If the build passes a misspelt macro name, this definition drops out without an error here; the
// link fails only once the target uses junit_schema.
const char* const junit_schema = JUNIT_SCHEMA;
#endif

}  // namespace selftest::build_paths
