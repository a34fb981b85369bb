/*
 * Implements ProcessRequest for three framings. Level 2 sends the request in acknowledged blocks
 * whose size adapts to line errors. Level 2 with routing sends fixed-size blocks and acknowledges
 * only the reply. Level 4 sends one length-prefixed frame. Each reads the reply into a vector
 * grown by ArtiGrowReply, hands it to FinishRequest, and answers a failure code, or 1 when a stop
 * is requested in the middle. Header layouts and checksums come from the ARTIFraming helpers.
 */
#include "plc/arti/ARTIDrvLevels.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plc/arti/ARTIFraming.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// Bounds each read step, so memory for a payload grows only as its bytes come in.
constexpr RTS_SIZE READ_CHUNK = 0x10000;  // a peer's announced length is met only as its bytes arrive
constexpr RTS_I32 MIN_ADAPTIVE_BLOCK = 32;
}  // namespace

// Makes reply.size() at least used+need, growing by whole multiples of step above the current
// size. For example, size 0, need 300 and step 128 give 384. Answers false above ARTI_MAX_MESSAGE
// or when allocation fails, and true without change when the vector is already large enough.
bool ArtiGrowReply(std::vector<RTS_UI8>& reply, RTS_SIZE used, RTS_SIZE need, RTS_SIZE step) {
  if (used + need > ARTI_MAX_MESSAGE) return false;
  if (reply.size() >= used + need) return true;
  step = std::max<RTS_SIZE>(step, 1);
  RTS_SIZE target = reply.size() + ((used + need - reply.size() + step - 1) / step) * step;
  try {
    reply.resize(target);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---- level 2 ----

ARTIDrvL2::ARTIDrvL2(RTS_I32 type, RTS_I32 blockSize, RTS_I32 bufferSize)
    : ARTIDrvBase(type), minBlock_(blockSize), maxBlock_(blockSize) {
  blockSize_ = blockSize;
  bufferSize_ = bufferSize;
}

// Level 2 defaults: block 128, buffer 5000.
RTS_I32 ARTIDrvL2::SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) {
  return ApplyBufferSizes(blockSize, bufferSize, 128, 5000);
}

// minBlock_ follows the block size down, and is raised to 32 unless the block itself is smaller;
// maxBlock_ only grows. For example, min 8 with block 64 gives min 32 and max at least 64. Finally
// min is kept at or below max.
void ARTIDrvL2::UpdateBlockLimits() {
  RTS_I32 b = blockSize_;
  if (minBlock_ > b || b < MIN_ADAPTIVE_BLOCK) minBlock_ = b;
  else if (minBlock_ < MIN_ADAPTIVE_BLOCK) minBlock_ = MIN_ADAPTIVE_BLOCK;
  if (maxBlock_ < b) maxBlock_ = b;
  if (minBlock_ > maxBlock_) minBlock_ = maxBlock_;
}

bool ARTIDrvL2::PrepareFrameBuffer() {
  UpdateBlockLimits();
  try {
    // Sized for the largest adaptive block, so sends rarely have to grow it.
    frame_.assign(ARTI_L2_HEADER + RTS_SIZE(std::max(maxBlock_, 1)), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Answers the payload bytes sent, or -1 for a length outside 0..65535 or a short send. Purge drops
// stale input before each frame.
RTS_I32 ARTIDrvL2::SendBlock(const RTS_UI8* data, RTS_I32 length, RTS_UI16 block, bool last, bool motorola) {
  if (length < 0 || length > 0xFFFF) return -1;
  if (frame_.size() < ARTI_L2_HEADER + RTS_SIZE(length)) frame_.resize(ARTI_L2_HEADER + RTS_SIZE(length));
  RTS_SIZE n = ArtiL2BuildBlock(frame_.data(), data, RTS_UI16(length), block, last, motorola);
  Purge();
  RTS_I32 sent = Send(frame_.data(), RTS_I32(n));
  return sent < RTS_I32(ARTI_L2_HEADER) ? -1 : sent - RTS_I32(ARTI_L2_HEADER);
}

// Answers the payload length, -2 when only a resend acknowledgement arrived in place of a block
// header, and -1 for any other bad or short block.
RTS_I32 ARTIDrvL2::ReceiveBlock(std::vector<RTS_UI8>& reply, RTS_SIZE offset, RTS_UI16 expected, bool* last,
                                bool motorola) {
  RTS_UI8 head[ARTI_L2_HEADER];
  RTS_SIZE got = 0;
  if (!ReadFull(head, sizeof head, &got)) {
    if (got >= ARTI_L2_ACK) {
      ArtiAck a = ArtiL2ReadAck(head, motorola);
      if (a.magic == ARTI_L2_ACK_MAGIC && a.code == ARTI_ACK_RESEND) return -2;
    }
    return -1;
  }
  ArtiL2Header h = ArtiL2ReadHeader(head, motorola);
  if (h.magic != ARTI_L2_MAGIC || h.block != expected) return -1;
  // A peer may send a longer block than asked for: both buffers grow to take it.
  if (frame_.size() < ARTI_L2_HEADER + h.length) frame_.resize(ARTI_L2_HEADER + h.length);
  std::memcpy(frame_.data(), head, sizeof head);
  if (!ReadFull(frame_.data() + ARTI_L2_HEADER, h.length)) return -1;
  if (ArtiL2Checksum(frame_.data(), ARTI_L2_HEADER + h.length) != h.checksum) return -1;
  // The reply grows in steps of the buffer size.
  if (!ArtiGrowReply(reply, offset, h.length, RTS_SIZE(std::max(bufferSize_.load(), 1)))) return -1;
  if (h.length) std::memcpy(reply.data() + offset, frame_.data() + ARTI_L2_HEADER, h.length);
  *last = h.last != 0;
  return h.length;
}

bool ARTIDrvL2::SendAck(RTS_UI16 code, RTS_UI16 block, bool motorola) {
  // A resend request waits 200 ms first, but only when a comm thread runs.
  if (code == ARTI_ACK_RESEND && has_comm_task()) SysTimeSleep(200);
  RTS_UI8 ack[ARTI_L2_ACK];
  ArtiL2BuildAck(ack, code, block, motorola);
  Purge();
  return Send(ack, sizeof ack) == RTS_I32(sizeof ack);
}

bool ARTIDrvL2::ReceiveAck(RTS_UI16 block, bool motorola) {
  RTS_UI8 ack[ARTI_L2_ACK];
  if (!ReadFull(ack, sizeof ack)) return false;
  ArtiAck a = ArtiL2ReadAck(ack, motorola);
  return a.magic == ARTI_L2_ACK_MAGIC && a.block == block && a.code == ARTI_ACK_OK;
}

// Each failed block adds 6 to errorScore_. Once it passes 20 (the fourth failure in a row: 6, 12,
// 18, 24), the block is halved, but not below minBlock_. Each good block takes 1 off, and ten good
// blocks in a row grow the block by minBlock_, up to the larger of maxBlock_ and the current size.
RTS_I32 ARTIDrvL2::ProcessRequest(const ArtiRequest& request) {
  const bool motorola = ArtiMotorola(request.flags), sync = (request.flags & 1) != 0;
  const RTS_SIZE total = request.data.size();
  RTS_SIZE offset = 0;
  RTS_UI16 block = 1;
  RTS_I32 e = std::max(blockSize_.load(), 1);
  while (offset < total) {
    bool ok = false, last = false;
    RTS_SIZE length = 0;
    for (RTS_I32 attempt = 0; attempt < std::max(retries_, 1); ++attempt) {
      length = std::min<RTS_SIZE>(total - offset, RTS_SIZE(e));
      last = offset + length >= total;
      blockSize_ = e;
      if (SendBlock(request.data.data() + offset, RTS_I32(length), block, last, motorola) == RTS_I32(length) &&
          ReceiveAck(block, motorola)) {
        ok = true;
        break;
      }
      errorScore_ = RTS_UI16(errorScore_ + 6);
      successCount_ = 0;
      if (errorScore_ > 20) {
        e = std::max(e / 2, std::max(minBlock_, 1));
        errorScore_ = 0;
      }
    }
    if (!ok) return ARTI_ERR_COMM;
    // Progress notifications go only to asynchronous requests of more than one block.
    if (!sync && !(offset == 0 && last)) PostNotificationOf(request, RTS_I32(offset + length));
    if (errorScore_ > 0) --errorScore_;
    if (++successCount_ >= 10) {
      e = std::min(e + minBlock_, std::max(maxBlock_, e));
      successCount_ = 0;
    }
    offset += length;
    ++block;
  }
  // The adapted size is kept, so the next request starts with it.
  blockSize_ = e;
  // Block 0 marks the end of the request phase.
  SendAck(ARTI_ACK_OK, 0, motorola);

  std::vector<RTS_UI8> reply;
  RTS_SIZE used = 0;
  RTS_UI16 expected = 1, lastCode = ARTI_ACK_OK;
  RTS_I32 attempts = 0;
  const RTS_SIZE step = RTS_SIZE(std::max(bufferSize_.load(), 1));
  for (;;) {
    // Room for at least one block is reserved before each receive.
    if (!ArtiGrowReply(reply, used, RTS_SIZE(std::max(blockSize_.load(), 1)), step)) return ARTI_ERR_MEMORY;
    bool last = false;
    RTS_I32 r = ReceiveBlock(reply, used, expected, &last, motorola);
    if (r >= 0) {
      SendAck(ARTI_ACK_OK, expected, motorola);
      used += RTS_SIZE(r);
      ++expected;
      lastCode = ARTI_ACK_OK;
      attempts = 0;
      if (last) break;
      continue;
    }
    // The peer missed the last acknowledgement, so the same code is sent again for the previous
    // block.
    if (r == -2) {
      SendAck(lastCode, RTS_UI16(expected - 1), motorola);
    } else {
      SendAck(ARTI_ACK_RESEND, expected, motorola);
      lastCode = ARTI_ACK_RESEND;
    }
    // Attempts count only since the last good block.
    if (++attempts >= retries_) return ARTI_ERR_COMM;
    if (StopRequested()) return 1;
  }
  if (!ReceiveAck(0, motorola)) return ARTI_ERR_COMM;
  // The reply is trimmed from its grown size to the bytes received.
  reply.resize(used);
  return FinishRequest(request, std::move(reply));
}

// ---- level 2 with routing ----

ARTIDrvL2Route::ARTIDrvL2Route(RTS_I32 type) : ARTIDrvBase(type) {}

RTS_I32 ARTIDrvL2Route::SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) {
  // Routing defaults: block and buffer 0x20000.
  return ApplyBufferSizes(blockSize, bufferSize, 0x20000, 0x20000);
}

bool ARTIDrvL2Route::PrepareFrameBuffer() {
  try {
    frame_.assign(ARTI_L2R_HEADER + RTS_SIZE(std::max(blockSize_.load(), 1)), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool ARTIDrvL2Route::SendBlock(const RTS_UI8* data, RTS_UI32 length, RTS_UI16 block, bool last, bool motorola) {
  if (frame_.size() < ARTI_L2R_HEADER + length) frame_.resize(ARTI_L2R_HEADER + length);
  ArtiL2RBuildHeader(frame_.data(),
                     {ARTI_L2R_MAGIC, block, length, 0, target_, source_, ARTI_L2R_DATA | (last ? ARTI_L2R_LAST : 0)},
                     motorola);
  if (length) std::memcpy(frame_.data() + ARTI_L2R_HEADER, data, length);
  Purge();
  return Send(frame_.data(), RTS_I32(ARTI_L2R_HEADER + length)) == RTS_I32(ARTI_L2R_HEADER + length);
}

bool ARTIDrvL2Route::SendAck(RTS_UI32 code, RTS_UI16 block, bool motorola) {
  if (code == ARTI_L2R_ACK_RESEND && has_comm_task()) SysTimeSleep(200);
  RTS_UI8 head[ARTI_L2R_HEADER];
  ArtiL2RBuildHeader(head, {ARTI_L2R_ACK_MAGIC, block, 0, 0, target_, source_, code}, motorola);
  Purge();
  return Send(head, sizeof head) == RTS_I32(sizeof head);
}

bool ARTIDrvL2Route::ReceiveAck(RTS_UI16 block, bool motorola) {
  RTS_UI8 head[ARTI_L2R_HEADER];
  if (!ReadFull(head, sizeof head)) return false;
  ArtiL2RHeader h = ArtiL2RReadHeader(head, motorola);
  return h.magic == ARTI_L2R_ACK_MAGIC && h.block == block && (h.flags & ARTI_L2R_ACK_OK) != 0;
}

// Same answers as level 2. The announced length is checked against ARTI_MAX_MESSAGE, and the
// payload is read in READ_CHUNK pieces, growing the reply before each piece.
RTS_I64 ARTIDrvL2Route::ReceiveBlock(std::vector<RTS_UI8>& reply, RTS_SIZE offset, RTS_UI16 expected, bool* last,
                                     bool motorola) {
  RTS_UI8 head[ARTI_L2R_HEADER];
  if (!ReadFull(head, sizeof head)) return -1;
  ArtiL2RHeader h = ArtiL2RReadHeader(head, motorola);
  if (h.magic == ARTI_L2R_ACK_MAGIC && (h.flags & ARTI_L2R_ACK_RESEND)) return -2;
  if (h.magic != ARTI_L2R_MAGIC || h.block != expected || h.length > ARTI_MAX_MESSAGE) return -1;
  RTS_SIZE have = 0;
  while (have < h.length) {
    RTS_SIZE chunk = std::min<RTS_SIZE>(h.length - have, READ_CHUNK);
    if (!ArtiGrowReply(reply, offset + have, chunk, RTS_SIZE(std::max(bufferSize_.load(), 1)))) return -1;
    if (!ReadFull(reply.data() + offset + have, chunk)) return -1;
    have += chunk;
  }
  *last = (h.flags & ARTI_L2R_LAST) != 0;
  return RTS_I64(h.length);
}

// The block size does not adapt here. The last request block gets no acknowledgement of its own:
// its acceptance shows in the reply, and a resend acknowledgement sends it again.
RTS_I32 ARTIDrvL2Route::ProcessRequest(const ArtiRequest& request) {
  const bool motorola = ArtiMotorola(request.flags), sync = (request.flags & 1) != 0;
  const RTS_SIZE total = request.data.size(), b = RTS_SIZE(std::max(blockSize_.load(), 1));
  RTS_SIZE offset = 0, lastStart = 0, lastLength = 0;
  RTS_UI16 block = 1, lastBlock = 0;
  while (offset < total) {
    RTS_SIZE length = std::min(total - offset, b);
    bool last = offset + length >= total, ok = false;
    for (RTS_I32 attempt = 0; attempt < std::max(retries_, 1) && !ok; ++attempt)
      ok = SendBlock(request.data.data() + offset, RTS_UI32(length), block, last, motorola) &&
           (last || ReceiveAck(block, motorola));
    if (!ok) return ARTI_ERR_COMM;
    if (!sync && !(offset == 0 && last)) PostNotificationOf(request, RTS_I32(offset + length));
    lastStart = offset;
    lastLength = length;
    lastBlock = block;
    offset += length;
    ++block;
  }

  std::vector<RTS_UI8> reply;
  RTS_SIZE used = 0;
  RTS_UI16 expected = 1;
  RTS_I32 attempts = 0;
  for (;;) {
    // With need 0, this only checks the size limit; ReceiveBlock grows the vector itself.
    if (!ArtiGrowReply(reply, used, 0, RTS_SIZE(std::max(bufferSize_.load(), 1)))) return ARTI_ERR_MEMORY;
    bool last = false;
    RTS_I64 r = ReceiveBlock(reply, used, expected, &last, motorola);
    // Checked after every receive, so a stop ends the request without posting anything.
    if (StopRequested()) return 1;
    if (r >= 0) {
      SendAck(ARTI_L2R_ACK_OK, expected, motorola);
      used += RTS_SIZE(r);
      ++expected;
      attempts = 0;
      if (last) break;
      continue;
    }
    if (r == -2) {
      // The controller did not take the last request block: it goes again.
      if (!SendBlock(request.data.data() + lastStart, RTS_UI32(lastLength), lastBlock, true, motorola))
        return ARTI_ERR_COMM;
    } else {
      SendAck(ARTI_L2R_ACK_RESEND, expected, motorola);
    }
    if (++attempts >= retries_) return ARTI_ERR_COMM;
  }
  if (!ReceiveAck(0, motorola)) return ARTI_ERR_COMM;
  reply.resize(used);
  return FinishRequest(request, std::move(reply));
}

// ---- level 4 ----

ARTIDrvL4::ARTIDrvL4(RTS_I32 type) : ARTIDrvBase(type) {}

RTS_I32 ARTIDrvL4::SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) {
  // Level 4 defaults: block and buffer 0x20000.
  return ApplyBufferSizes(blockSize, bufferSize, 0x20000, 0x20000);
}

// Sends header and data in one frame, retrying with 10 ms pauses. It then reads the header, and
// finally the announced number of bytes.
RTS_I32 ARTIDrvL4::ProcessRequest(const ArtiRequest& request) {
  const bool motorola = ArtiMotorola(request.flags);
  const RTS_I32 retries = std::max(retries_, 1);
  std::vector<RTS_UI8> frame(ARTI_L4_HEADER + request.data.size());
  ArtiL4BuildHeader(frame.data(), RTS_UI32(request.data.size()), motorola);
  if (!request.data.empty()) std::memcpy(frame.data() + ARTI_L4_HEADER, request.data.data(), request.data.size());
  bool sent = false;
  for (RTS_I32 i = 0; i < retries && !sent; ++i) {
    sent = Send(frame.data(), RTS_I32(frame.size())) == RTS_I32(frame.size());
    if (!sent) SysTimeSleep(10);
  }
  if (!sent) return ARTI_ERR_COMM;

  RTS_UI8 head[ARTI_L4_HEADER];
  RTS_SIZE got = 0;
  // Each Receive call counts as one attempt, a partial read included.
  for (RTS_I32 i = 0; i < retries && got < sizeof head; ++i) {
    RTS_I32 r = Receive(head + got, RTS_I32(sizeof head - got));
    if (StopRequested()) return 1;
    if (r > 0) got += RTS_SIZE(r);
  }
  RTS_UI32 length = 0;
  if (got < sizeof head || !ArtiL4ReadHeader(head, motorola, &length)) return ARTI_ERR_COMM;
  // Allocated as the bytes arrive, so an announced length alone never reserves memory.
  std::vector<RTS_UI8> reply;
  while (reply.size() < length) {
    RTS_SIZE have = reply.size(), chunk = std::min<RTS_SIZE>(length - have, READ_CHUNK);
    // Each step grows the vector by exactly one chunk, at most READ_CHUNK bytes.
    if (!ArtiGrowReply(reply, have, chunk, chunk)) return ARTI_ERR_MEMORY;
    if (!ReadFull(reply.data() + have, chunk)) return ARTI_ERR_COMM;
  }
  return FinishRequest(request, std::move(reply));
}
