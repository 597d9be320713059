/*
 * Exposes the version fixed at build time.
 */
#include "version/version.h"

#ifndef HOOK_CHAIN_VERSION
#error "the build must define HOOK_CHAIN_VERSION as the project's version"
#endif

namespace hook_chain {

// The macro must be a string literal, so the view never dangles.
std::string_view version() { return HOOK_CHAIN_VERSION; }

}  // namespace hook_chain
