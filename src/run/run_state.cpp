/*
 * Resets the run state and, when the model has a database, computes each message's start payload
 * once and copies it to every net.
 */
#include "run/run_state.h"

#include "script/dbc.h"

namespace kaprel {

void InitRunState(RunContext& ctx) {
  ctx.state = RunState{};
  const Database* db = ctx.model.database;
  if (db == nullptr) return;
  ctx.state.signalPayloads.resize(static_cast<size_t>(db->messageCount) * kCanNets);
  for (int32_t m = 0; m < db->messageCount; ++m) {
    SignalPayload start{};
    StartPayload(*db, db->messages[static_cast<size_t>(m)], start.data());
    // Payloads lie net after net: with 10 messages, message 3 of net 1 is at 1 * 10 + 3 = 13.
    for (size_t net = 0; net < kCanNets; ++net)
      ctx.state
          .signalPayloads[net * static_cast<size_t>(db->messageCount) + static_cast<size_t>(m)] =
          start;
  }
}

}  // namespace kaprel
