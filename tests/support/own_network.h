#pragma once
// Tests that bind the controller protocol's fixed ports (UDP 1740-1743, TCP 11745)
// run in a network namespace of their own, so a running Brimlet, a simulator a user
// started, or another such test never holds the ports they need.
#include <string>

namespace brimlet::test {

// Moves the calling process into a fresh network namespace with only its loopback
// interface, up. As root a plain network namespace where root may make one; otherwise
// a user namespace with one. Call it before any thread starts. Returns false and says why when no
// namespace can be made.
bool enter_own_network(std::string& why);

// True once enter_own_network succeeded in this process.
bool in_own_network();

}  // namespace brimlet::test
