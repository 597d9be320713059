// The program's own environment variables, beside the harness's: HOOK_CHAIN_TRACE and
// HOOK_CHAIN_CLI_TIMEOUT (driver/cli_settings.h says what they take), and HOOK_CHAIN_CLI, the
// build's setting, which a run refuses when it names another executable than the program's CLI
// (or nothing).
#pragma once

namespace hook_chain {

// Reads them and sets the driver and the fixture up before any case runs; with the trace on, its
// first line, "hook_chain trace: checking PATH (hook_chain VERSION)", names the CLI and the
// program's version on standard error. A refused value ends the process as a refused harness
// variable does: the failure report of the main thread on standard error, and status 101.
void apply_program_variables();

}  // namespace hook_chain
