// How much receive queue each net's socket asks the kernel for: enough for the longest diagnostic
// response sent back to back, which a sender may put on the bus faster than a reader in user space
// drains it.
#pragma once

namespace socketcan {

// A 4095-byte message: its first frame and 585 consecutive frames.
constexpr int kLongestResponseFrames = 586;

// What one queued frame costs: the kernel charges a socket the true size of each frame's buffer
// (skb->truesize), not the frame's 16 bytes. 768 bytes with Debian's kernel on x86-64, measured in
// the tests' guest as the socket's receive allocation (SO_MEMINFO) with frames queued, divided by
// their number; it is also why the kernel's default queue, 212992 bytes, holds 278 frames there.
// A guest test measures it again, so a kernel that charges more is noticed.
constexpr int kQueuedFrameBytes = 768;

constexpr int kReceiveQueueNeeded = kLongestResponseFrames * kQueuedFrameBytes;

}  // namespace socketcan
