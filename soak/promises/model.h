// The model of what a CLI under test promises to a hook author, checked against every step of a
// soak run: it keeps the messages sent so far and the files the last step left, works out the
// facts of each step (facts.h), checks every promise of the table (promises.h) against them, and
// only then takes its next state from them.
//
// A hook-check whose output cannot be written, or that meets its agent's spool held locked, shows
// nothing and is not expected to: every message that waited must still wait after it, with its
// marker, and be shown by a later check.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "soak/promises/facts.h"
#include "soak/promises/promises.h"

namespace soak {

class Model {
 public:
  // `host_profile`: the stricter profile's promises too (see PlanSettings::host_profile);
  // `skipped`: the names of promises not judged. `share`: what one check shows, as the CLI
  // documents it.
  Model(std::size_t agents, HomeFiles initial, bool host_profile = false,
        std::vector<std::string> skipped = {}, DocumentedShare share = {});

  // The first promise of the table that the step broke, if any.
  std::optional<Violation> after_step(const std::vector<RunRecord>& runs, const HomeFiles& files);

  // Once every agent has had its last hook-check, with the rows of each agent's spool (none for a
  // spool that cannot be read): the first promise checked at the end that does not hold.
  std::optional<Violation> at_end(const std::vector<std::vector<StoredRow>>& spools) const;

  std::size_t messages() const { return messages_.size(); }

  // Whether the last step's check of `agent` showed a full share and left messages for the next
  // check (facts.h): the final checks go on while it did.
  bool left_for_next_check(std::size_t agent) const;

 private:
  // Takes the messages into the facts, to be given back once the step is checked: a copy would
  // cost every body of the sequence at every step.
  StepFacts facts_of(const std::vector<RunRecord>& runs, const HomeFiles& files);
  bool judged(const Promise& promise) const;
  // Takes in the places of every message the step showed in its element.
  void narrow_roles(const StepFacts& facts);

  std::size_t agents_;
  bool host_profile_;
  std::vector<std::string> skipped_;
  DocumentedShare share_;
  HomeFiles previous_;
  std::map<std::size_t, Message> messages_;
  std::size_t steps_ = 0;
  std::vector<bool> left_for_next_check_;
  // Where the messages shown so far had their senders and bodies (host profile).
  RolePlaces roles_;
  // See StepFacts::opened_by_others.
  std::vector<std::string> opened_by_others_;
};

}  // namespace soak
