// The device instructions. Each handler gets the instruction's words, calls its back-end through
// the bindings, writes its verdict line and returns the verdict (1 pass, 0 fail).
#pragma once

#include <cstdint>

#include "run/run_state.h"

namespace kaprel {

// IO points.
int32_t ExecuteUseIo(RunContext& ctx, const Instruction& in);
int32_t ExecuteEndIo(RunContext& ctx, const Instruction& in);
int32_t ExecuteReadIo(RunContext& ctx, const Instruction& in);
int32_t ExecuteWriteIo(RunContext& ctx, const Instruction& in);
int32_t ExecuteWaitIo(RunContext& ctx, const Instruction& in);   // first new sample
int32_t ExecuteXWaitIo(RunContext& ctx, const Instruction& in);  // first sample with the value

// CAN nets.
int32_t ExecuteUseCan(RunContext& ctx, const Instruction& in);
int32_t ExecuteEndCan(RunContext& ctx, const Instruction& in);
int32_t ExecuteSendCan(RunContext& ctx, const Instruction& in);
int32_t ExecuteReceiveCan(RunContext& ctx, const Instruction& in);   // RCVCAN and WAITCAN
int32_t ExecuteCanFilter(RunContext& ctx, const Instruction& in);    // RCVMSK and RCVID
int32_t ExecuteCyclicCan(RunContext& ctx, const Instruction& in);    // CYCCAN
int32_t ExecuteXWaitCan(RunContext& ctx, const Instruction& in);     // XWAITCAN
int32_t ExecuteFlushCan(RunContext& ctx, const Instruction& in);     // FLUSHCAN
int32_t ExecuteSetSignal(RunContext& ctx, const Instruction& in);    // SETSIG
int32_t ExecuteXWaitSignal(RunContext& ctx, const Instruction& in);  // XWAITSIG
// Stops every cyclic message of the net (ENDCAN), or of every net (the end of the run, on every
// path it can end by).
void StopCyclicMessages(RunContext& ctx, uint32_t net);
void StopAllCyclicMessages(RunContext& ctx);

// Diagnostic requests and responses on a net's channel.
int32_t ExecuteUseDiag(RunContext& ctx, const Instruction& in);
int32_t ExecuteSendDiag(RunContext& ctx, const Instruction& in);
int32_t ExecuteWaitDiag(RunContext& ctx, const Instruction& in);
int32_t ExecuteSecurityAccess(RunContext& ctx, const Instruction& in);  // SECACCESS
int32_t ExecuteDiagKeep(RunContext& ctx, const Instruction& in);        // DIAGKEEP

// Memories.
int32_t ExecuteUseMem(RunContext& ctx, const Instruction& in);
int32_t ExecuteEndMem(RunContext& ctx, const Instruction& in);
int32_t ExecuteReadMem(RunContext& ctx, const Instruction& in);
int32_t ExecuteWriteMem(RunContext& ctx, const Instruction& in);

// RS485 nets.
int32_t ExecuteUse485(RunContext& ctx, const Instruction& in);
int32_t ExecuteEnd485(RunContext& ctx, const Instruction& in);
int32_t ExecuteSend485(RunContext& ctx, const Instruction& in);

// Clocks and interrupts: connected, never judged.
void ExecuteUseRtc(RunContext& ctx, const Instruction& in);
void ExecuteUseInt(RunContext& ctx, const Instruction& in);

}  // namespace kaprel
