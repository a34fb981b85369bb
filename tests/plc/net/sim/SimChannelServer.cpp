/*
 * Runs the controller's end of the channel protocol on the controller's thread. handle takes each
 * protocol-0x40 payload: meta packets (high bit of byte 0) open or close channels once their
 * checksum holds, and data and acknowledgement packets reach their channel by the id in bytes 2
 * and 3. data puts incoming blocks in order, and finish checks a whole message and answers it
 * through the service or by echo. start_reply, pump and send_block send the reply in numbered
 * blocks within a window, resending the oldest unacknowledged block after rtoMs; idle starts due
 * replies, flushes a held block and sends keepalives.
 */
#include "SimChannelServer.h"

namespace plcsim {
namespace {
std::uint16_t le16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
         (std::uint32_t(b[at + 3]) << 24);
}
// Writes the checksum of a meta package into its bytes 4 to 7.
Bytes sealed(Bytes meta) {
  // The checksum is computed with its own field zeroed, so in handle a resealed copy equals the
  // received packet only when bytes 4 to 7 held the right CRC.
  for (int i = 4; i < 8; ++i) meta[i] = 0;
  std::uint32_t crc = crc32(meta.data(), meta.size());
  for (int i = 0; i < 4; ++i) meta[4 + i] = std::uint8_t(crc >> (8 * i));
  return meta;
}
}  // namespace

// Bitwise reflected CRC-32 with polynomial 0xEDB88320 and inverted start and result; 0u - (c & 1)
// is all ones when the low bit is set, so the polynomial is XORed in only then.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

ChannelServer::ChannelServer(Controller& controller, Options options) : controller_(controller), options_(options) {
  // handle always returns nothing, so every packet this server sends leaves through send and
  // send_raw rather than through the controller's reply.
  controller_.set_handler([this](const Controller::Received& r) { return handle(r); });
  controller_.set_idle([this] { idle(); });
}
ChannelServer::~ChannelServer() {
  // The controller's thread may be inside this server's handler: it ends first.
  controller_.stop();
  controller_.set_handler(nullptr);
  controller_.set_idle(nullptr);
}

void ChannelServer::send(Channel& c, const Bytes& payload, bool dataBlock) {
  if (dataBlock) ++sentBlocks_;
  // Only data blocks are counted. With dropEvery 3, sent blocks 3, 6 and 9 are lost. With
  // reorderEvery 3, blocks 1, 4 and 7 are held if nothing is held already, and each goes out right
  // after the next block that is actually sent.
  if (dataBlock && options_.dropEvery > 0 && sentBlocks_ % options_.dropEvery == 0) {
    ++dropped;
  } else if (dataBlock && options_.reorderEvery > 0 && sentBlocks_ % options_.reorderEvery == 1 && !c.held) {
    c.held = payload;  // goes out behind the next block
    ++reordered;
  } else {
    controller_.send_raw(encode(controller_.reply(c.peer, 0x40, payload)), c.port);
    if (dataBlock && c.held) {
      controller_.send_raw(encode(controller_.reply(c.peer, 0x40, *c.held)), c.port);
      c.held.reset();
    }
  }
  // Set even for a dropped or held packet, so the keepalive timer counts from the last attempt.
  c.lastSent = Clock::now();
}

std::optional<Bytes> ChannelServer::handle(const Controller::Received& r) {
  const Bytes& p = r.packet.payload;
  if (r.packet.protocol != 0x40 || p.size() < 4) return std::nullopt;
  if (p[0] & 0x80) {
    // A short meta packet or one with a wrong checksum is counted and ignored; a close removes the
    // channel named in bytes 8 and 9 and keeps the reason from bytes 10 and 11.
    if (p.size() < 8 || sealed(p) != p) {
      ++badChecksums;
      return std::nullopt;
    }
    if (p[0] == 0xC3 && p.size() >= 20 && options_.answerOpen) open(r);
    if (p[0] == 0xC4 && p.size() >= 12) {
      channels_.erase(le16(p, 8));
      lastCloseReason = le16(p, 10);
      ++closed;
    }
    return std::nullopt;
  }
  if (!(p[1] & 0x80)) return std::nullopt;  // only a client's packets
  auto it = channels_.find(le16(p, 2));
  if (it == channels_.end()) return std::nullopt;
  Channel& c = it->second;
  // Replies follow the client's latest packet, so they go wherever the client last sent from.
  c.peer = r.packet;
  c.port = r.port;
  if (p[0] == 1 && p.size() >= 12) {
    // Received data blocks are counted apart from sent ones, so dropEvery loses every n-th block
    // in each direction; a lost block is neither stored nor acknowledged.
    if (options_.dropEvery > 0 && ++received_ % options_.dropEvery == 0) {
      ++dropped;
      return std::nullopt;
    }
    // A data block carries its own number at bytes 4 to 7 and the client's acknowledgement at
    // bytes 8 to 11.
    acknowledged(c, le32(p, 8));
    data(c, p);
  } else if (p[0] == 2 && p.size() >= 8) {
    acknowledged(c, le32(p, 4));
  }
  pump(c);
  return std::nullopt;
}

void ChannelServer::open(const Controller::Received& r) {
  const Bytes& p = r.packet.payload;
  std::uint32_t requestId = le32(p, 8), asked = le32(p, 12);
  Channel* c = nullptr;
  for (auto& [id, ch] : channels_)
    if (ch.requestId == requestId) c = &ch;  // a repeated request gets the same channel
  if (c == nullptr) {
    std::uint16_t id = nextId_++;
    c = &channels_[id];
    c->id = id;
    c->requestId = requestId;
    // Grants the smaller size: a request for 0x40000 with the default maxMessage gets 0x20000.
    c->size = asked < options_.maxMessage ? asked : options_.maxMessage;
    ++opened;
  }
  c->peer = r.packet;
  c->port = r.port;
  // The block limit leaves room in a 512-byte packet for the router header that encode writes: 6
  // bytes plus both addresses, rounded up to 4. For example, two 2-byte addresses give words 2, a
  // header of 12 bytes and maxBlock 500.
  std::size_t words = (r.packet.sender.size() + controller_.options().address.size()) / 2;
  c->maxBlock = std::uint16_t(512 - (6 + 2 * words + 3) / 4 * 4);
  c->lastSent = Clock::now();
  Writer w;
  w.u8(0x83).u8(0).le16(0x0101).le32(0).le32(requestId).le16(0).le16(c->id).le32(c->size);
  w.u8(0).u8(std::uint8_t(words)).le16(0);
  send(*c, sealed(w.bytes()));
}

void ChannelServer::data(Channel& c, const Bytes& p) {
  std::uint32_t block = le32(p, 4);
  // A block is stored only while no reply is being sent and only if it lies 1 to 64 past the last
  // block taken in order; older or farther blocks are dropped but still answered with the
  // acknowledgement below.
  if (block > c.lastInOrder && block - c.lastInOrder <= 64 && !c.replying) c.early[block] = p;
  while (true) {
    auto next = c.early.find(c.lastInOrder + 1);
    if (next == c.early.end()) break;
    const Bytes& b = next->second;
    std::size_t header = 12;
    // A first block (flag 0x01 in byte 1) has 8 more header bytes with the total length and CRC
    // and starts the message over; blocks that come before any first block stop the loop and stay
    // stored.
    if (b[1] & 0x01) {
      if (b.size() < 20) break;
      c.expected = le32(b, 12);
      c.crc = le32(b, 16);
      c.started = true;
      c.message.clear();
      header = 20;
    }
    if (!c.started) break;
    c.message.insert(c.message.end(), b.begin() + std::ptrdiff_t(header), b.end());
    ++c.lastInOrder;
    c.early.erase(next);
  }
  Writer ack;
  // The acknowledgement is cumulative: it always names lastInOrder, whether or not this block was
  // taken.
  ack.u8(2).u8(0).le16(c.id).le32(c.lastInOrder);
  send(c, ack.bytes());
  // Runs as soon as enough bytes are in; an overlong message then fails the exact-length check in
  // finish.
  if (c.started && c.message.size() >= c.expected) finish(c);
}

void ChannelServer::finish(Channel& c) {
  // Receiving state is reset before the check, so a bad message is dropped and the next first
  // block starts afresh.
  c.started = false;
  c.early.clear();
  if (c.message.size() != c.expected || crc32(c.message.data(), c.message.size()) != c.crc) {
    ++badChecksums;
    return;
  }
  if (!options_.service) {
    Bytes echo = c.message;
    if (echo.size() >= 6) echo[4] |= 0x80;  // the service group's answer bit
    c.waiting.emplace_back(Clock::now(), std::move(echo));
    ++echoed;
  } else {
    ServiceAnswer a = options_.service(c.message, c.size);
    // A service answer without a reply leaves the channel silent for this request.
    if (!a.reply) return;
    // start_reply looks only at the front of the queue, so a reply with a short delay still waits
    // behind an earlier, longer one.
    c.waiting.emplace_back(Clock::now() + std::chrono::milliseconds(a.delayMs), std::move(*a.reply));
  }
  start_reply(c);
}

// The next waiting reply goes out once it is due and the one before it is through.
void ChannelServer::start_reply(Channel& c) {
  if (c.replying || c.waiting.empty() || c.waiting.front().first > Clock::now()) return;
  c.reply = std::move(c.waiting.front().second);
  c.waiting.pop_front();
  c.replying = true;
  // Only the byte position restarts; block numbers keep counting across replies.
  c.done = 0;
}

void ChannelServer::acknowledged(Channel& c, std::uint32_t n) {
  while (!c.unacked.empty() && c.unacked.begin()->first <= n) c.unacked.erase(c.unacked.begin());
  // Acknowledgements are cumulative. oldest moves only when n names a block already sent: with
  // oldest 3, nextBlock 6 and n 4, oldest becomes 5.
  if (n >= c.oldest && n < c.nextBlock) c.oldest = n + 1;
  // The reply is through once every byte has been sent and every block acknowledged; the next
  // waiting reply may then start.
  if (c.replying && c.oldest == c.nextBlock && c.done >= c.reply.size()) {
    c.replying = false;
    start_reply(c);
  }
}

void ChannelServer::send_block(Channel& c, std::uint32_t block, bool fresh) {
  // A resend reuses the block's stored start, so it carries the same bytes; only a fresh block
  // advances done and nextBlock.
  std::uint32_t start = fresh ? c.done : c.unacked[block].start;
  bool first = start == 0;
  // The first block gives up 8 bytes for length and CRC: with maxBlock 500 it carries 480 bytes of
  // content and later blocks 488.
  std::uint32_t room = c.maxBlock - (first ? 20u : 12u);
  std::uint32_t size = std::uint32_t(c.reply.size()) - start < room ? std::uint32_t(c.reply.size()) - start : room;
  Writer w;
  // Every block also acknowledges the client's blocks up to lastInOrder.
  w.u8(1).u8(first ? 1 : 0).le16(c.id).le32(block).le32(c.lastInOrder);
  if (first) w.le32(std::uint32_t(c.reply.size())).le32(crc32(c.reply.data(), c.reply.size()));
  w.raw(Bytes(c.reply.begin() + start, c.reply.begin() + start + size));
  c.unacked[block] = {start, size, Clock::now()};
  if (fresh) {
    c.done += size;
    ++c.nextBlock;
  }
  send(c, w.bytes(), true);
}

void ChannelServer::pump(Channel& c) {
  if (!c.replying) return;
  auto now = Clock::now();
  if (!c.unacked.empty()) {
    auto& [block, sent] = *c.unacked.begin();
    // Only the oldest unacknowledged block is resent, and send_block restamps its time, so it goes
    // out at most once per rtoMs.
    if (now - sent.at > std::chrono::milliseconds(options_.rtoMs)) send_block(c, block, false);
  }
  // Fills the window: with window 8 and oldest 5, blocks up to 12 may be outstanding. An empty
  // reply still sends one header-only block.
  while (c.nextBlock - c.oldest < options_.window &&
         (c.done < c.reply.size() || (c.reply.empty() && c.nextBlock == c.oldest)))
    send_block(c, c.nextBlock, true);
}

// Called between the controller's waits: a held block that no later block carried out leaves here,
// and a channel quiet for keepaliveMs gets a 4-byte keepalive, which through send also restarts
// its timer.
void ChannelServer::idle() {
  for (auto& [id, c] : channels_) {
    start_reply(c);
    pump(c);
    if (c.held) {
      controller_.send_raw(encode(controller_.reply(c.peer, 0x40, *c.held)), c.port);
      c.held.reset();
    }
    if (Clock::now() - c.lastSent >= std::chrono::milliseconds(options_.keepaliveMs)) {
      Writer k;
      k.u8(3).u8(0).le16(c.id);
      send(c, k.bytes());
    }
  }
}

}  // namespace plcsim
