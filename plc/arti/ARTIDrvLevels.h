#pragma once
// The three framings of the comm loop: level 2 (small acknowledged blocks with a checksum and
// an adaptive block size), level 2 with routing (large addressed blocks) and level 4 (one
// frame per message). The line classes underneath supply Receive, Send, Purge and the time-out.
#include "plc/arti/ARTIDrvBase.h"

class ARTIDrvL2 : public ARTIDrvBase {
 public:
  ARTIDrvL2(RTS_I32 type, RTS_I32 blockSize = 0, RTS_I32 bufferSize = 0);
  RTS_I32 SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) override;
  virtual RTS_I32 SendBlock(const RTS_UI8* data, RTS_I32 length, RTS_UI16 block, bool last, bool motorola);
  // Data length, -2 when a resend request (code 20) came instead, -1 for anything else.
  virtual RTS_I32 ReceiveBlock(std::vector<RTS_UI8>& reply, RTS_SIZE offset, RTS_UI16 expected, bool* last,
                               bool motorola);
  virtual bool SendAck(RTS_UI16 code, RTS_UI16 block, bool motorola);
  virtual bool ReceiveAck(RTS_UI16 block, bool motorola);

  RTS_I32 min_block() const { return minBlock_; }
  RTS_I32 max_block() const { return maxBlock_; }

 protected:
  bool PrepareFrameBuffer() override;
  RTS_I32 ProcessRequest(const ArtiRequest& request) override;
  void UpdateBlockLimits();

  RTS_I32 minBlock_, maxBlock_;
  RTS_UI16 errorScore_ = 0, successCount_ = 0;
};

class ARTIDrvL2Route : public ARTIDrvBase {
 public:
  explicit ARTIDrvL2Route(RTS_I32 type);
  RTS_I32 SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) override;
  void SetAddresses(RTS_UI32 source, RTS_UI32 target) {
    source_ = source;
    target_ = target;
  }

 protected:
  bool PrepareFrameBuffer() override;
  RTS_I32 ProcessRequest(const ArtiRequest& request) override;
  bool EndsOnFailure() const override { return false; }
  bool SendBlock(const RTS_UI8* data, RTS_UI32 length, RTS_UI16 block, bool last, bool motorola);
  // Data length, -2 for a refusal of the last request block (flag 8), -1 otherwise.
  RTS_I64 ReceiveBlock(std::vector<RTS_UI8>& reply, RTS_SIZE offset, RTS_UI16 expected, bool* last, bool motorola);
  bool SendAck(RTS_UI32 code, RTS_UI16 block, bool motorola);
  bool ReceiveAck(RTS_UI16 block, bool motorola);

  RTS_UI32 source_ = 0, target_ = 0;
};

class ARTIDrvL4 : public ARTIDrvBase {
 public:
  explicit ARTIDrvL4(RTS_I32 type);
  RTS_I32 SetBufferSizes(RTS_I32 blockSize, RTS_I32 bufferSize) override;

 protected:
  bool PrepareFrameBuffer() override { return true; }
  RTS_I32 ProcessRequest(const ArtiRequest& request) override;
  RTS_UI16 magic_ = 0xBBBB;
};

// Grows a reply buffer so that `need` more bytes fit after `used`, in steps of `step`;
// false when the bound of any peer's message is passed or memory runs out.
bool ArtiGrowReply(std::vector<RTS_UI8>& reply, RTS_SIZE used, RTS_SIZE need, RTS_SIZE step);
