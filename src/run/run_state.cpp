#include "run/run_state.h"

namespace kaprel {

void InitRunState(RunContext& ctx) {
  ctx.state = RunState{};
}

}  // namespace kaprel
