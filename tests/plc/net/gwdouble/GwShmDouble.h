#pragma once
// The gateway double's shared-memory side: serves the slots of a service memory it creates,
// answering each complete message through a function of the caller's, until told to stop.
#include <functional>
#include <string>

#include "GwDouble.h"

namespace gwdouble {
// Appends the reply to `m` (if any) to `out`.
using ShmAnswer = std::function<void(const Message& m, Bytes& out)>;
// Answers like the TCP double with its default script: handshake 2.0, channel 9 of 0x2000
// bytes, close, and the sent data echoed.
void answer_like_tcp(const Message& m, Bytes& out);
// Creates the service memory NAME and serves it until `stop` answers true (asked every tick of
// half a millisecond, at most 60000 ticks). MODE: accept, refuse, ignore, badmagic, raw (accepts,
// offers one 250-byte block and never takes a block from the client). 1 when the memory could
// not be created, else 0.
int serve_shm(const std::string& name, const std::string& mode, const std::function<bool()>& stop,
              const ShmAnswer& answer);
}  // namespace gwdouble
