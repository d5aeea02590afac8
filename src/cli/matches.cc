/*
 * Searches one level's arguments linearly, without descending into its subcommand.
 */
#include "cli/matches.h"

namespace tovra::cli {

const MatchedArg* Matches::find(const ArgSpec& row) const {
  for (const MatchedArg& arg : args_) {
    // A later add() may invalidate this pointer.
    if (arg.definition == &row) return &arg;
  }
  return nullptr;
}

}  // namespace tovra::cli
