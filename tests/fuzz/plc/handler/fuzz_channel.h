#pragma once
// A V3 channel for fuzzing: the reply to each exchange is the next piece of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plc/handler/PLCComBase3.h"

// The reply to each exchange is the next piece of the input; the first byte of a piece picks
// whether a valid header for the expected service is put in front, so the tags get read.
class FuzzChannel : public CPLCComBase3 {
 public:
  FuzzChannel(PlcConfig* c, PlcDeviceDesc* d, const uint8_t* data, size_t size)
      : CPLCComBase3(c, d, RTS_INVALID_HANDLE), data_(data), size_(size) {
    m_ulBufferSize = 1024;
    buffer_.assign(256, 0);
    m_pbySendBuffer = reinterpret_cast<RTS_UI8*>(buffer_.data());
  }
  RTS_I32 SendService3(RTS_UI8* send, RTS_UI32, PlcReply* reply, RTS_I32) override {
    if (pos_ >= size_) return -1;
    size_t want = data_[pos_++];
    size_t n = std::min(want, size_ - pos_);
    bool framed = n > 0 && (data_[pos_] & 1);
    reply_.clear();
    if (framed) {
      uint16_t group = static_cast<uint16_t>((send[4] | (send[5] << 8)) | 0x80);
      uint32_t content = static_cast<uint32_t>(n - 1);
      const uint8_t header[20] = {0x55, 0xCD, 16, 0, static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8),
                                  send[6], send[7], 0, 0, 0, 0, static_cast<uint8_t>(content),
                                  static_cast<uint8_t>(content >> 8), 0, 0, 0, 0, 0, 0};
      reply_.assign(header, header + 20);
      reply_.insert(reply_.end(), data_ + pos_ + 1, data_ + pos_ + n);
    } else {
      reply_.assign(data_ + pos_, data_ + pos_ + n);
    }
    pos_ += n;
    reply->pbyData = reply_.empty() ? nullptr : reply_.data();
    reply->ulSize = static_cast<RTS_UI32>(reply_.size());
    return 0;
  }
  RTS_UI32 NextChallenge() override { return 0x12345678; }
  RTS_I32 LoadSymbols() override { return -2; }
  RTS_I32 DeleteSymbols() override { return -2; }
  RTS_I32 GetSymbols(PlcSymbolDesc**, RTS_UI32*) override { return -2; }
  RTS_I32 SendService(RTS_UI8*, RTS_UI32, RTS_UI8**, RTS_UI32*) override { return -2; }

 private:
  const uint8_t* data_;
  size_t size_, pos_ = 0;
  std::vector<RTS_UI32> buffer_;
  std::vector<RTS_UI8> reply_;
};
