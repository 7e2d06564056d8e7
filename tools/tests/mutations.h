// Random damage to a ledger's bytes, for the tests that compare walks.
#pragma once

#include <random>
#include <string>

#include "support.h"

namespace ledger::cli::testing {

// One random change to a ledger's bytes: a byte changed, bytes cut or
// inserted, lines repeated, removed, swapped or blanked, a line of
// `other_chain` put in, a hash digit changed.
void mutate(std::string& text, std::mt19937_64& random, const Lines& other_chain);

}  // namespace ledger::cli::testing
