/*
 * Plays the gateway over shared memory. serve_shm creates a 296-byte service memory, writes two
 * header words, then polls ten 28-byte slot records starting at offset 16 every half millisecond.
 * Per slot, a state word at field 24 drives opening and closing the two per-slot memories, and
 * flag words at fields 0 and 12 hand a block to the double and to the client. Incoming blocks
 * collect in the slot's inbox, are split into frames and passed to the answer function, whose
 * output queues in the outbox until the client has taken the previous block.
 */
#include "GwShmDouble.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "plc/runtime/SysShm/SharedObject.h"

namespace gwdouble {
namespace {
// The other side hands blocks over by these fields (aligned 32-bit words).
std::uint32_t get(void* base, size_t at) {
  // Acquire and release order the flag words against the block data, so bytes written before a
  // flag is set are seen once the flag is read.
  return __atomic_load_n(reinterpret_cast<std::uint32_t*>(static_cast<char*>(base) + at), __ATOMIC_ACQUIRE);
}
void put(void* base, size_t at, std::uint32_t v) {
  __atomic_store_n(reinterpret_cast<std::uint32_t*>(static_cast<char*>(base) + at), v, __ATOMIC_RELEASE);
}
// Slot i starts at 16 + 28*i, so slot 9 ends at 296, the size of the service memory.
size_t slot(int i, size_t field) { return 16 + 28 * size_t(i) + field; }

struct Slot {
  bool open = false;
  SharedObject toGateway, toClient;
  Bytes inbox, outbox;
};
}  // namespace

// Requests it does not know get nothing appended, and a send body under 8 bytes is not answered.
void answer_like_tcp(const Message& m, Bytes& out) {
  auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  if (m.service == 1 && m.command == 1) return add(reply(m.id, 1, 0, Enc().u16(2).u16(0).b));
  if (m.service == 1 && m.command == 2) return add(reply(m.id, 1, 0, {}));
  if (m.service == 3 && m.command == 1) return add(reply(m.id, 1, 0, Enc().u32(9).u32(0x2000).u32(0).b));
  if (m.service == 3 && m.command == 2) return add(reply(m.id, 1, 0, {}));
  if (m.service == 3 && m.command == 3 && m.body.size() >= 8)
    return add(reply(m.id, 1, 0, Bytes(m.body.begin() + 8, m.body.end())));
}

int serve_shm(const std::string& name, const std::string& mode, const std::function<bool()>& stop,
              const ShmAnswer& answer) {
  SharedObject service;
  RTS_SIZE size = 296;
  if (shared_object_open(name, true, &size, &service) != ERR_OK) return 1;
  // Only badmagic changes the first word, giving the client a memory it should reject.
  put(service.data, 0, mode == "badmagic" ? 0x12345678u : 0xAB4621FCu);
  put(service.data, 4, 0xF423121Cu);
  Slot slots[10];
  for (int tick = 0; tick < 60000 && !stop(); ++tick) {
    for (int i = 0; i < 10; ++i) {
      Slot& s = slots[i];
      std::uint32_t state = get(service.data, slot(i, 24));
      // A slot in state 2 that is not yet open is a request. refuse answers 5, ignore and badmagic
      // leave it at 2, and accept or raw open both memories and answer 3. If either open fails,
      // the slot stays at 2 and is retried next tick.
      if (state == 2 && !s.open) {
        if (mode == "refuse") {
          put(service.data, slot(i, 24), 5);
          continue;
        }
        if (mode != "accept" && mode != "raw") continue;
        RTS_SIZE any = 0, other = 0;
        if (shared_object_open(name + "_" + std::to_string(i) + "_ToGateway", false, &any, &s.toGateway) != ERR_OK ||
            shared_object_open(name + "_" + std::to_string(i) + "_ToGwClient", false, &other, &s.toClient) != ERR_OK)
          continue;
        s.open = true;
        if (mode == "raw") {
          // raw offers one 250-byte block of 0..249 at once. The length and the zero word are
          // written before the flag, because the flag publishes them.
          for (int k = 0; k < 250; ++k) static_cast<std::uint8_t*>(s.toClient.data)[k] = std::uint8_t(k);
          put(service.data, slot(i, 16), 250);
          put(service.data, slot(i, 20), 0);
          put(service.data, slot(i, 12), 1);
        }
        put(service.data, slot(i, 24), 3);
      } else if (state == 4 && s.open) {
        shared_object_close(&s.toGateway);
        shared_object_close(&s.toClient);
        s = Slot{};
        put(service.data, slot(i, 24), 0);
      }
      if (!s.open || mode != "accept") continue;
      if (get(service.data, slot(i, 0)) == 1) {
        // Reads at most 10000 bytes of the offered block, then clears the flag so the client can
        // offer the next one.
        std::uint32_t length = std::min<std::uint32_t>(get(service.data, slot(i, 4)), 10000);
        auto* p = static_cast<std::uint8_t*>(s.toGateway.data);
        s.inbox.insert(s.inbox.end(), p, p + length);
        put(service.data, slot(i, 0), 0);
      }
      while (s.inbox.size() >= 16) {
        std::uint32_t length;
        std::memcpy(&length, s.inbox.data() + 12, 4);
        if (s.inbox.size() < 16 + size_t(length)) break;
        Message m{};
        std::memcpy(&m.service, s.inbox.data() + 4, 2);
        std::memcpy(&m.command, s.inbox.data() + 6, 2);
        std::memcpy(&m.id, s.inbox.data() + 8, 4);
        m.body.assign(s.inbox.begin() + 16, s.inbox.begin() + 16 + length);
        s.inbox.erase(s.inbox.begin(), s.inbox.begin() + 16 + length);
        answer(m, s.outbox);
      }
      // Hands over a block only after the client has cleared flag 12, at most 10000 bytes at a
      // time: 25000 queued bytes go out as 10000, 10000 and 5000.
      if (!s.outbox.empty() && get(service.data, slot(i, 12)) == 0) {
        size_t n = std::min<size_t>(s.outbox.size(), 10000);
        std::memcpy(s.toClient.data, s.outbox.data(), n);
        s.outbox.erase(s.outbox.begin(), s.outbox.begin() + long(n));
        put(service.data, slot(i, 16), std::uint32_t(n));
        put(service.data, slot(i, 20), 0);
        put(service.data, slot(i, 12), 1);
      }
    }
    usleep(500);
  }
  for (Slot& s : slots)
    if (s.open) {
      shared_object_close(&s.toGateway);
      shared_object_close(&s.toClient);
    }
  shared_object_close(&service);
  return 0;
}
}  // namespace gwdouble
