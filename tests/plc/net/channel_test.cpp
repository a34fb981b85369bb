// The channel layer and the channel client against a scripted controller on a recording
// driver, on the hand-moved clock: block formats, the window, retransmission and the
// round-trip estimate, keep-alive and time-out, reassembly and refusals, and the open,
// close and error paths of the client.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "channel_fixture.h"
#include "plc/net/CmpChannelMgr/CmpChannelMgr.h"
#include "plc/net/CmpRouter/CmpRouter.h"

namespace {
// Passed to RouterHandleData as the interface handle on which every delivered packet arrives.
constexpr RTS_UI32 MAIN = 0x0000FFFF;
// The channel id the scripted controller grants; the expected byte strings show it little-endian,
// as "23 01".
constexpr std::uint16_t CHANNEL = 0x0123;
// A first data block has a 20-byte header and later blocks a 12-byte one, so block 1 carries 480
// data bytes and each later block 488; sizes such as 480 + 488 * 120 are built from these.
constexpr RTS_UI16 BLOCK = 500;  // a router packet to a one-word peer from a one-word node

class Channels : public ::testing::Test {
 protected:
  // The fake driver is reset both before and after the interface is registered, so packets from
  // the registration never reach sent(). The interface "main" at 00 02 is the receiver that
  // deliver() addresses, and `extra` appends whole configuration sections.
  void start(const std::string& extra = "") {
    FakeDriver::get().reset();
    rt = std::make_unique<NetRuntime>("[CmpRouter]\n0.MainNet=main\n" + extra);
    RTS_UI32 h = 0;
    auto main = FakeDriver::info("main", 16, hex("00 02"), BDT_UDP, 1);
    ASSERT_EQ(RouterRegisterNetworkInterface2(&main, &h), ERR_OK);
    FakeDriver::get().reset();
  }
  void TearDown() override { rt.reset(); }

  // Returns the router's own result, which tests compare with ERR_OK, ERR_FAILED or
  // ERR_ROUTER_MALFORMED.
  RTS_RESULT deliver(const Bytes& payload) {
    plcsim::RouterPacket p;
    p.protocol = 0x40;
    p.receiver = hex("00 02");
    p.sender = peer;
    p.payload = payload;
    Bytes wire = plcsim::encode(p);
    return RouterHandleData(MAIN, blk(peer), wire.data(), RTS_I32(wire.size()));
  }
  // Channel payloads that went out since the last call.
  std::vector<Bytes> sent() {
    // Recorded packets that do not decode, or that carry another protocol, are skipped. The
    // driver's record is then cleared, so the next call sees only what went out after this one.
    std::vector<Bytes> out;
    for (auto& s : FakeDriver::get().sent()) {
      auto p = plcsim::decode(s.packet);
      if (p && p->protocol == 0x40) out.push_back(p->payload);
    }
    FakeDriver::get().reset();
    return out;
  }
  // Opens a channel of `size` bytes that the controller grants in full.
  RTS_UI16 open(RTS_UI32 size = 0x10000) {
    RTS_UI32 id = 0;
    EXPECT_EQ(NetClientOpenChannel(0, 0, 1, peer.data(), size, &id), ERR_PENDING);
    sent();
    EXPECT_EQ(deliver(open_response(id, 0, CHANNEL, size)), ERR_OK);
    RTS_UI16 handle = 0;
    RTS_UI32 granted = 0, flags = 0;
    EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &granted, &flags), ERR_OK);
    EXPECT_EQ(granted, size);
    EXPECT_EQ(NetClientRegisterAppInterface(handle, app.app()), ERR_OK);
    sent();
    return handle;
  }
  struct Info {
    RTS_UI16 window;
    RTS_UI32 rto, oldestUnacked, nextBlock;
  };
  // What the channel's info copy tells about its window.
  Info info() {
    ChannelBuffer* b = nullptr;
    EXPECT_EQ(NetClientGetChannel(0, 0, 1, peer.data(), CHANNEL, &b), ERR_OK);
    // The copy is read through a ChannelBuffer pointer below, so it needs that type's alignment.
    alignas(ChannelBuffer) RTS_UI8 copy[CHB_INFO_SIZE];
    RTS_UI32 size = sizeof copy;
    EXPECT_EQ(NetworkGetChannelInfo(b, copy, &size), ERR_OK);
    EXPECT_EQ(size, CHB_INFO_SIZE);
    NetClientReleaseChannel(b);
    const auto* c = reinterpret_cast<const ChannelBuffer*>(copy);
    return {c->window, c->rto, c->oldestUnacked, c->nextBlock};
  }
  // Only data blocks (type byte 1) are kept, and their block number is read at offset 4.
  // Acknowledgements, keep-alives and meta packages are dropped.
  std::vector<std::uint32_t> blocks_of(const std::vector<Bytes>& packets) {
    std::vector<std::uint32_t> out;
    for (const Bytes& p : packets)
      if (p[0] == 1) out.push_back(le32_at(p, 4));
    return out;
  }

  Bytes peer = hex("00 01");
  AppRecord app;
  std::unique_ptr<NetRuntime> rt;
};

// The expected size is the message, plus 16 bytes per ring entry, plus the header. For example,
// 100000 bytes with 500-byte blocks expects a ring of 256, giving 100000 + 4096 + CHB_HEADER_SIZE.
// Both 100 and 480 bytes give a ring of 2.
TEST_F(Channels, BufferSizes) {
  start();
  struct Case {
    RTS_UI32 message;
    RTS_UI16 block;
    RTS_UI16 ring;
  } cases[] = {{100, 500, 2}, {480, 500, 2}, {961, 500, 4}, {100000, 500, 256}, {0x100000, 500, 4096}};
  for (const Case& c : cases) {
    RTS_UI16 ring = 0;
    EXPECT_EQ(NetworkGetChBufferSize(c.message, c.block, &ring), c.message + 16u * c.ring + CHB_HEADER_SIZE);
    EXPECT_EQ(ring, c.ring) << c.message;
  }
  // A buffer made by that size carries the message; a misaligned or tiny one is refused.
  alignas(16) static RTS_UI8 memory[100000 + 16 * 256 + CHB_HEADER_SIZE + 8];
  ChannelBufferInit init{memory, nullptr, 100000 + 16 * 256 + CHB_HEADER_SIZE, 7, 0, 0, 1, peer.data(),
                         CHB_SENDMODE, 200000, BLOCK};
  // The request asks for 200000 bytes, more than fits, so the result is the 100000 bytes the
  // buffer holds.
  EXPECT_EQ(NetworkInitChannelBuffer2(&init), 100000u);  // the usable part, not the requested
  init.requestedSize = 5000;
  EXPECT_EQ(NetworkInitChannelBuffer2(&init), 5000u);
  // Four bytes off the 16-byte alignment.
  init.buffer = memory + 4;
  EXPECT_EQ(NetworkInitChannelBuffer2(&init), 0u);
  init.buffer = memory;
  init.bufferSize = CHB_HEADER_SIZE - 1;
  EXPECT_EQ(NetworkInitChannelBuffer2(&init), 0u);
  init.bufferSize = 5000;
  // An address length of 16 is refused with this buffer.
  init.length = 16;
  EXPECT_EQ(NetworkInitChannelBuffer2(&init), 0u);
  init.length = 1;
  init.maxBlockSize = 0;  // the router's limit for the peer
  // With maxBlockSize 0 the older entry point takes the block size from the router, which gives
  // 500 for this one-word peer.
  EXPECT_GT(NetworkInitChannelBuffer(&init), 0u);
  EXPECT_EQ(reinterpret_cast<ChannelBuffer*>(memory)->maxBlock, BLOCK);
}

TEST_F(Channels, SingleBlockMessageAndItsReply) {
  start();
  RTS_UI16 h = open();
  Bytes request = service(100);
  ASSERT_EQ(NetClientSend(h, request.data(), 100), ERR_OK);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  Bytes header(out[0].begin(), out[0].begin() + 20);
  plcsim::Writer expected;
  // The flags byte 0x81 holds 0x01, the first-package flag that data_block sets when it is given
  // the whole message, and 0x80, which marks blocks from this side. The first header also carries
  // the total length (100) and the CRC of the whole message.
  expected.u8(1).u8(0x81).le16(CHANNEL).le32(1).le32(0).le32(100).le32(plcsim::crc32(request.data(), 100));
  EXPECT_EQ(hex(header), hex(expected.bytes()));
  EXPECT_EQ(Bytes(out[0].begin() + 20, out[0].end()), request);
  EXPECT_EQ(NetClientSend(h, request.data(), 100), ERR_CHANNEL_NOT_SENDMODE);  // one at a time
  RTS_UI16 status = 0;
  // Starts at 9 so that a later check for 0 shows the field was written.
  RTS_UI8 scale = 9;
  RTS_UI32 done = 0, total = 0;
  ASSERT_EQ(NetClientGetStatus(h, &status, &scale, &done, &total), ERR_OK);
  EXPECT_EQ(status, CHS_SENDING);
  EXPECT_EQ(done, 100u);
  // The controller's reply acknowledges the request in its first block.
  Bytes reply = service(60, 0x82);
  ASSERT_EQ(deliver(data_block(CHANNEL, 1, 1, reply, &reply)), ERR_OK);
  ASSERT_EQ(app.messages().size(), 1u);
  EXPECT_EQ(app.messages()[0], reply);
  ASSERT_EQ(NetClientGetStatus(h, &status, &scale, &done, &total), ERR_OK);
  EXPECT_EQ(status, CHS_IDLE);  // this side's turn again
  rt->clock().advance_ms(200);
  rt->cycle();
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  // Type 2 with the 0x80 side flag, channel 0x0123, acknowledging block 1. It is the only packet
  // sent since the reply arrived.
  EXPECT_EQ(hex(out[0]), hex(hex("02 80 23 01 01 00 00 00")));
  EXPECT_EQ(NetClientGetStatus(0x7777, &status, &scale, &done, &total), ERR_CHANNEL_NO_HANDLE);
}

TEST_F(Channels, WindowRetransmissionAndRoundTrips) {
  start();
  RTS_UI16 h = open(0x40000);
  // 480 + 488 * 120 = 59040 bytes, which splits exactly into 121 blocks.
  Bytes big = service(480 + 488 * 120);  // 121 full blocks
  ASSERT_EQ(NetClientSend(h, big.data(), RTS_UI32(big.size())), ERR_OK);
  EXPECT_EQ(blocks_of(sent()), (std::vector<std::uint32_t>{1, 2}));  // the window holds block 3
  EXPECT_EQ(info().window, 2);
  rt->clock().advance_ms(30);
  ASSERT_EQ(deliver(ack_packet(CHANNEL, 2)), ERR_OK);  // frees both entries
  EXPECT_EQ(info().oldestUnacked, 3u);
  EXPECT_EQ(blocks_of(sent()), (std::vector<std::uint32_t>{3, 4}));
  RTS_UI32 rto = info().rto;
  EXPECT_LT(rto, 2000u);
  // No acknowledgement within the RTO: block 3 goes again; its acknowledgement keeps the RTO.
  rt->clock().advance_ms(rto + 1);
  rt->cycle();
  EXPECT_EQ(blocks_of(sent()), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(info().window, 1);  // halved by the retransmission
  ASSERT_EQ(deliver(ack_packet(CHANNEL, 3)), ERR_OK);
  EXPECT_EQ(info().rto, rto);
  // Round trips of 30 ms on full blocks bring the RTO down to its floor; the window grows.
  std::uint32_t acked = 3;
  // At most 60 rounds. Each round acknowledges the newest block sent, 30 ms after it went out.
  for (int round = 0; round < 60 && info().rto > 400; ++round) {
    auto blocks = blocks_of(sent());
    ASSERT_FALSE(blocks.empty()) << round;
    rt->clock().advance_ms(30);
    acked = blocks.back();
    ASSERT_EQ(deliver(ack_packet(CHANNEL, acked)), ERR_OK);
  }
  EXPECT_EQ(info().rto, 400u);
  EXPECT_GT(info().window, 2);
  // A slow acknowledgement never lifts it above 4000 ms.
  auto blocks = blocks_of(sent());
  ASSERT_FALSE(blocks.empty());
  // No cycle runs during the 60000 ms, so the late acknowledgement is measured as one round trip
  // of about 60 s. The RTO is then expected to be capped at 4000 ms.
  rt->clock().advance_ms(60000);
  ASSERT_EQ(deliver(ack_packet(CHANNEL, blocks.front())), ERR_OK);
  EXPECT_EQ(info().rto, 4000u);
}

TEST_F(Channels, FixedWindowAndRtoFromSettings) {
  // A configured window and RTO stay fixed. The retransmission does not halve the window, and
  // round trips do not move the RTO.
  start("[CmpChannelMgr]\nWindowSize=4\nRetransmissionTimeout=700\n");
  RTS_UI16 h = open(0x40000);
  Bytes big = service(480 + 488 * 20);
  ASSERT_EQ(NetClientSend(h, big.data(), RTS_UI32(big.size())), ERR_OK);
  EXPECT_EQ(blocks_of(sent()).size(), 4u);
  rt->clock().advance_ms(701);
  rt->cycle();
  EXPECT_EQ(blocks_of(sent()), (std::vector<std::uint32_t>{1}));
  rt->clock().advance_ms(30);
  ASSERT_EQ(deliver(ack_packet(CHANNEL, 4)), ERR_OK);
  EXPECT_EQ(info().window, 4);
  EXPECT_EQ(info().rto, 700u);
}

TEST_F(Channels, KeepAliveAndTimeOut) {
  start();
  RTS_UI16 h = open();
  // No keep-alive at 999 ms of idleness; one goes out at exactly 1000 ms.
  rt->clock().advance_ms(999);
  rt->cycle();
  EXPECT_TRUE(sent().empty());
  rt->clock().advance_ms(1);
  rt->cycle();
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  // Keep-alive of type 3 with the side flag 0x80, for channel 0x0123.
  EXPECT_EQ(hex(out[0]), "03 80 23 01");
  // The controller's keep-alive every second keeps the channel for longer than the time-out.
  for (int i = 0; i < 40; ++i) {
    rt->clock().advance_ms(1000);
    ASSERT_EQ(deliver(keepalive(CHANNEL)), ERR_OK);
    rt->cycle();
  }
  EXPECT_TRUE(app.errors().empty());
  // Silence for 30001 ms closes it with 418, told to the controller and the application.
  rt->clock().advance_ms(30000);
  rt->cycle();
  EXPECT_TRUE(app.errors().empty());
  // Discards the keep-alives sent during the silence, so the next batch starts with the close
  // package.
  sent();
  rt->clock().advance_ms(1);
  rt->cycle();
  ASSERT_EQ(app.errors(), (std::vector<RTS_RESULT>{ERR_CHANNEL_TIMEOUT}));
  EXPECT_TRUE(logged("Closing connection to <address>0001</address>"));
  out = sent();
  ASSERT_FALSE(out.empty());
  // The client's close package uses type 0xC4, while the controller's close notification uses
  // 0x84. The reason sits little-endian at bytes 10 and 11.
  EXPECT_EQ(out[0][0], 0xC4);
  EXPECT_EQ(out[0][10] | (out[0][11] << 8), 418);
  Bytes m = service(10);
  // Sending after the time-out fails, yet the application's close is still accepted once.
  EXPECT_EQ(NetClientSend(h, m.data(), 10), ERR_FAILED);  // closing
  EXPECT_EQ(NetClientCloseChannel(h), ERR_OK);
  EXPECT_EQ(NetClientCloseChannel(h), ERR_FAILED);
}

TEST_F(Channels, BlocksTheRouterRefusesGoOutLater) {
  start();
  RTS_UI16 h = open();
  // 2000 bytes make five blocks (480 + 3 * 488 + 56). With the window at 2, only blocks 1 and 2
  // are due.
  Bytes m = service(2000);
  FakeDriver::get().answer(ERR_BUSY);
  ASSERT_EQ(NetClientSend(h, m.data(), 2000), ERR_OK);
  EXPECT_EQ(info().nextBlock, 1u);  // the refused block is not counted as sent
  FakeDriver::get().answer(ERR_OK);
  rt->cycle();
  EXPECT_EQ(blocks_of(sent()), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(Channels, ConfiguredChannelTimeOut) {
  struct Case {
    const char* setting;
    RTS_UI64 ms;
  } cases[] = {{"ChannelTimeoutMs=6000", 6000}, {"ChannelTimeoutMs=4999", 30000}, {"ChannelTimeoutMs=600001", 30000}};
  // The same AppRecord is registered again for each runtime, so its error list grows by one per
  // case.
  std::size_t errors = 0;
  for (const Case& c : cases) {
    start(std::string("[CmpChannelMgr]\n") + c.setting + "\n");
    open();
    rt->clock().advance_ms(c.ms);
    rt->cycle();
    EXPECT_EQ(app.errors().size(), errors) << c.setting;
    rt->clock().advance_ms(1);
    rt->cycle();
    EXPECT_EQ(app.errors().size(), ++errors) << c.setting;
    // Destroying the runtime ends this case; the next start() builds a fresh one.
    rt.reset();
  }
}

TEST_F(Channels, ExitClosesOpenChannels) {
  start();
  open();
  rt.reset();
  // The fake driver outlives the runtime, so the close package sent while it shuts down can still
  // be read.
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  // Bytes 8 to 11 hold channel 0x0123 and reason 0.
  EXPECT_EQ(hex(Bytes(out[0].begin() + 8, out[0].end())), "23 01 00 00");
}

// The client's request is acknowledged, then the reply comes in blocks.
class Replies : public Channels {
 protected:
  // Logging is switched fully on so that RefusedBlocks can find the channel layer's package lines.
  // The client's 20-byte request is sent and acknowledged first, so the controller's blocks below
  // arrive as a reply.
  void SetUp() override {
    // Debug lines kept, every package line of the channel layer on.
    start("[CmpLog]\nLogger.0.Name=std\nLogger.0.Filter=0x7FFFFFFF\n[CmpChannelMgr]\nPackageLogFilter=0x1FF\n");
    h = open(0x10000);
    Bytes request = service(20);
    ASSERT_EQ(NetClientSend(h, request.data(), 20), ERR_OK);
    ASSERT_EQ(deliver(ack_packet(CHANNEL, 1)), ERR_OK);
    sent();
    // 488 * 4 + 480 + 100 = 2532 bytes, giving six chunks: 480, four of 488, and 100.
    reply = service(488 * 4 + 480 + 100, 0x8002);  // first block, four full ones, a short last one
    chunks.push_back(Bytes(reply.begin(), reply.begin() + 480));
    for (std::size_t at = 480; at < reply.size(); at += 488)
      chunks.push_back(Bytes(reply.begin() + std::ptrdiff_t(at),
                             reply.begin() + std::ptrdiff_t(std::min(reply.size(), at + 488))));
  }
  RTS_RESULT block(std::uint32_t n) {
    // Every block acknowledges block 1. Only block 1 carries the first-package fields, the total
    // length and the CRC of the whole reply.
    return deliver(data_block(CHANNEL, n, 1, chunks[n - 1], n == 1 ? &reply : nullptr));
  }
  RTS_UI16 h = 0;
  Bytes reply;
  std::vector<Bytes> chunks;
};

class Orders : public Replies, public ::testing::WithParamInterface<std::vector<std::uint32_t>> {};
TEST_P(Orders, ReassembleTheReply) {
  // The orders include block 1 last and fully reversed. Each must give exactly one message, equal
  // to the reply.
  for (std::uint32_t n : GetParam()) ASSERT_EQ(block(n), ERR_OK);
  ASSERT_EQ(app.messages().size(), 1u);
  EXPECT_EQ(app.messages()[0], reply);
}
INSTANTIATE_TEST_SUITE_P(Channels, Orders,
                         ::testing::Values(std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6},
                                           std::vector<std::uint32_t>{1, 3, 4, 2, 6, 5},
                                           std::vector<std::uint32_t>{3, 4, 2, 6, 5, 1},
                                           std::vector<std::uint32_t>{6, 5, 4, 3, 2, 1}));

TEST_F(Replies, ProgressWhileReceiving) {
  ASSERT_EQ(block(1), ERR_OK);
  ASSERT_EQ(block(2), ERR_OK);
  RTS_UI16 status = 0;
  RTS_UI8 scale = 9;
  RTS_UI32 done = 0, total = 0;
  ASSERT_EQ(NetClientGetStatus(h, &status, &scale, &done, &total), ERR_OK);
  EXPECT_EQ(status, CHS_RECEIVING);
  EXPECT_EQ(scale, 0);
  // Blocks 1 and 2 give 480 + 488 = 968 bytes.
  EXPECT_EQ(done, 968u);
  EXPECT_EQ(total, reply.size());
}

TEST_F(Replies, DuplicatesAreAcknowledgedAgain) {
  for (std::uint32_t n = 1; n <= 4; ++n) ASSERT_EQ(block(n), ERR_OK);
  auto acks = sent();
  // Four blocks draw two acknowledgements, the last one covering block 4.
  ASSERT_EQ(acks.size(), 2u);  // one acknowledgement per two blocks
  EXPECT_EQ(hex(acks.back()), "02 80 23 01 04 00 00 00");
  // A duplicate of block 3 is acknowledged again with the highest block held, 4. With blocks 5 and
  // 6 missing, nothing is handed to the application.
  ASSERT_EQ(block(3), ERR_OK);  // again
  acks = sent();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(hex(acks[0]), "02 80 23 01 04 00 00 00");
  EXPECT_TRUE(app.messages().empty());
}

// Substring search, so an expected line can leave out the parts that vary.
bool logged_part(const std::string& part) {
  for (const std::string& t : log_texts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(Replies, RefusedBlocks) {
  struct Case {
    const char* name;
    Bytes packet;
    const char* line;
  } cases[] = {
      {"first block cut short", data_block(CHANNEL, 1, 1, Bytes(479, 0), &reply), "Block <block>1</block> has wrong size <size>499</size>"},
      {"later block before the first", data_block(CHANNEL, 1, 1, chunks[1]),
       "Expected flag PTF_FIRSTPACKAGE not set for block nr <block>1</block>"},
      {"first block larger than the channel",
       [&] {
         // 0x20000 = 131072 bytes, announced on a channel opened for 0x10000.
         Bytes huge(0x20000);
         return data_block(CHANNEL, 1, 1, chunks[0], &huge);
       }(),
       "Message size <size>131072</size> exceeds communication buffer"},
      {"beyond the ring", data_block(CHANNEL, 600, 1, chunks[1]), "Sender exceeded window of <blocks>"},
      {"out of order beyond the message area", data_block(CHANNEL, 200, 1, chunks[1]),
       "Block <block>200</block> data exceeds the channel buffer"},
      {"a client's block",
       [&] {
         Bytes b = data_block(CHANNEL, 1, 1, chunks[0], &reply);
         // Setting the side flag makes the block look like one sent by this side.
         b[1] |= 0x80;
         return b;
       }(),
       nullptr},
      {"another channel", data_block(0x0999, 1, 1, chunks[0], &reply), nullptr},
  };
  for (const Case& c : cases) {
    // The router's result is not checked. Only the log lines and the later clean reassembly are.
    deliver(c.packet);
    if (c.line) {
      EXPECT_TRUE(logged_part(c.line)) << c.name;
    }
  }
  for (std::uint32_t n = 1; n <= 6; ++n) ASSERT_EQ(block(n), ERR_OK);
  ASSERT_EQ(app.messages().size(), 1u) << "the refusals left nothing behind";
  EXPECT_EQ(app.messages()[0], reply);
}

TEST_F(Replies, ChecksumMismatchReports420) {
  Bytes other = reply;
  // The first block announces the CRC of a reply differing in one bit. All six blocks arrive, yet
  // no message is delivered.
  other[0] ^= 1;  // the first block announces another checksum
  ASSERT_EQ(deliver(data_block(CHANNEL, 1, 1, chunks[0], &other)), ERR_OK);
  for (std::uint32_t n = 2; n <= 6; ++n) ASSERT_EQ(block(n), ERR_OK);
  EXPECT_TRUE(app.messages().empty());
  EXPECT_EQ(app.errors(), (std::vector<RTS_RESULT>{ERR_CHANNEL_CHECKSUM}));
  Bytes close;
  for (const Bytes& p : sent())
    if (p[0] == 0xC4) close = p;
  ASSERT_EQ(close.size(), 12u);
  // Reason 0x01A4 = 420, written little-endian after channel 0x0123.
  EXPECT_EQ(hex(Bytes(close.begin() + 8, close.end())), "23 01 A4 01");
}

TEST_F(Channels, OpenRequestBytesAndASilentController) {
  start();
  RTS_UI32 id = 0;
  ASSERT_EQ(NetClientOpenChannel(0, 0, 1, peer.data(), 0x12345, &id), ERR_PENDING);
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  plcsim::Writer w;
  // The open request uses type 0xC3, version 0x0101, the request id and the asked size. Its CRC is
  // computed with the CRC field zeroed, then written into bytes 4 to 7, the same way open_response
  // builds its own.
  w.u8(0xC3).u8(0).le16(0x0101).le32(0).le32(id).le32(0x12345).u8(4).u8(0).le16(0);
  Bytes expected = w.bytes();
  std::uint32_t crc = plcsim::crc32(expected.data(), expected.size());
  for (int i = 0; i < 4; ++i) expected[4 + i] = std::uint8_t(crc >> (8 * i));
  EXPECT_EQ(hex(out[0]), hex(expected));
  // Pending for about nine seconds: resent with the same id at 3 s and 6 s, then 418.
  RTS_UI16 handle;
  RTS_UI32 size, flags;
  int resends = 0;
  // The last pending check is at 8950 ms and the time-out result comes at 9050 ms. In between,
  // exactly two resends are seen, each carrying the original id at offset 8.
  for (int t = 0; t < 8999; t += 50) {
    ASSERT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_PENDING) << t;
    for (const Bytes& p : sent()) {
      EXPECT_EQ(le32_at(p, 8), id);
      ++resends;
    }
    rt->clock().advance_ms(50);
  }
  EXPECT_EQ(resends, 2);
  rt->clock().advance_ms(50);
  EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_CHANNEL_OPEN_TIMEOUT);
  // After the time-out has been reported once, the id is no longer known.
  EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_PARAMETER);  // gone
  // The controller answers after the waiter gave up: nothing is made, nothing is sent.
  ASSERT_EQ(deliver(open_response(id, 0, CHANNEL, 0x12345)), ERR_OK);
  EXPECT_TRUE(sent().empty());
  ChannelBuffer* none = nullptr;
  EXPECT_EQ(NetClientGetChannel(0, 0, 1, peer.data(), CHANNEL, &none), ERR_FAILED);
  EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_PARAMETER);
  // A zero address length is refused before any request is made.
  EXPECT_EQ(NetClientOpenChannel(0, 0, 0, peer.data(), 100, &id), ERR_PARAMETER);
}

// A request given up opens no channel, whether its answer comes after that or came before.
TEST_F(Channels, AGivenUpOpenLeavesNoChannel) {
  start();
  // Both passes reuse the same channel id 0x0123. The open after the loop shows that neither pass
  // leaves that id taken.
  for (const bool answeredFirst : {false, true}) {
    SCOPED_TRACE(answeredFirst ? "answered before" : "answered after");
    RTS_UI32 id = 0;
    ASSERT_EQ(NetClientOpenChannel(0, 0, 1, peer.data(), 4000, &id), ERR_PENDING);
    sent();
    if (answeredFirst) {
      ASSERT_EQ(deliver(open_response(id, 0, CHANNEL, 4000)), ERR_OK);
    }
    EXPECT_EQ(NetClientOpenChannelGiveUp(id), ERR_OK);
    auto out = sent();
    if (answeredFirst) {  // the channel it opened is closed by the application's reason
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(hex(Bytes(out[0].begin() + 8, out[0].end())), "23 01 00 00");
    } else {
      EXPECT_TRUE(out.empty());
      // The late answer is accepted by the router but makes no channel, as the lookup below shows.
      ASSERT_EQ(deliver(open_response(id, 0, CHANNEL, 4000)), ERR_OK);
      sent();
    }
    ChannelBuffer* none = nullptr;
    EXPECT_EQ(NetClientGetChannel(0, 0, 1, peer.data(), CHANNEL, &none), ERR_FAILED);
    RTS_UI16 handle = 0;
    RTS_UI32 size = 0, flags = 0;
    EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_PARAMETER);
    EXPECT_EQ(NetClientOpenChannelGiveUp(id), ERR_PARAMETER);
  }
  // The next open of the same peer gets its channel as usual.
  RTS_UI16 h = open(4000);
  Bytes m = service(10);
  EXPECT_EQ(NetClientSend(h, m.data(), 10), ERR_OK);
}

TEST_F(Channels, OpenResponses) {
  start();
  struct Case {
    const char* name;
    std::function<Bytes(std::uint32_t id)> response;
    RTS_RESULT result;
    // closeReason is read from byte 10 of the one packet sent.
    int closeReason;  // -1: no close package
  } cases[] = {
      {"older 20-byte form", [](std::uint32_t id) { return open_response(id, 0, 0x31, 4000, 0x0100, true); }, ERR_OK,
       -1},
      {"20 bytes of another version", [](std::uint32_t id) { return open_response(id, 0, 0x32, 4000, 0x0101, true); },
       ERR_PENDING, -1},
      {"an id no request has", [](std::uint32_t id) { return open_response(id + 100, 0, 0x33, 4000); }, ERR_PENDING,
       -1},
      {"refused (1)", [](std::uint32_t id) { return open_response(id, 1, 0, 0); }, ERR_CHANNEL_REFUSED, -1},
      {"refused (2)", [](std::uint32_t id) { return open_response(id, 2, 0, 0); }, ERR_CHANNEL_REFUSED_2, -1},
      {"failed (7)", [](std::uint32_t id) { return open_response(id, 7, 0, 0); }, ERR_FAILED, -1},
      {"more than asked for", [](std::uint32_t id) { return open_response(id, 0, 0x34, 4001); },
       ERR_CHANNEL_SIZE_MISMATCH, 1},
  };
  for (const Case& c : cases) {
    RTS_UI32 id = 0;
    ASSERT_EQ(NetClientOpenChannel(0, 0, 1, peer.data(), 4000, &id), ERR_PENDING);
    sent();
    ASSERT_EQ(deliver(c.response(id)), ERR_OK);
    RTS_UI16 handle = 0;
    RTS_UI32 size = 0, flags = 0;
    EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), c.result) << c.name;
    auto out = sent();
    if (c.closeReason < 0) {
      EXPECT_TRUE(out.empty()) << c.name;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.name;
      EXPECT_EQ(out[0][10], c.closeReason) << c.name;
    }
    if (c.result == ERR_OK) {
      EXPECT_EQ(NetClientCloseChannel(handle), ERR_OK);
    }
    if (c.result == ERR_PENDING) {
      // Ten seconds exceed the open time-out, and the repeated polls let a pending request report
      // that time-out and be dropped before the next case.
      rt->clock().advance_ms(10000);
      NetClientOpenChannelResult(id, &handle, &size, &flags);
      NetClientOpenChannelResult(id, &handle, &size, &flags);
      NetClientOpenChannelResult(id, &handle, &size, &flags);
      sent();
    }
  }
}

TEST_F(Channels, StaleIdAfterAReopenIsIgnored) {
  start();
  RTS_UI16 first = open();
  (void)first;
  // The controller answers a second request with the channel id already open: the client
  // lets that answer go (close, reason 1) and asks again with a new id.
  RTS_UI32 id = 0;
  ASSERT_EQ(NetClientOpenChannel(0, 0, 1, peer.data(), 4000, &id), ERR_PENDING);
  sent();
  // An answer naming the already open channel 0x0123 is closed with reason 1, and a new request
  // with a new id goes out.
  ASSERT_EQ(deliver(open_response(id, 0, CHANNEL, 4000)), ERR_OK);
  auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(hex(Bytes(out[0].begin() + 8, out[0].end())), "23 01 01 00");
  ASSERT_EQ(out[1][0], 0xC3);
  std::uint32_t newId = le32_at(out[1], 8);
  EXPECT_NE(newId, id);
  ASSERT_EQ(deliver(open_response(id, 0, 0x77, 4000)), ERR_OK);  // the old id: ignored
  RTS_UI16 handle = 0;
  RTS_UI32 size = 0, flags = 0;
  // The caller keeps polling its first id. An answer to that stale id leaves it pending, and the
  // answer to the new id completes it.
  EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_PENDING);
  ASSERT_EQ(deliver(open_response(newId, 0, 0x78, 4000)), ERR_OK);
  EXPECT_EQ(NetClientOpenChannelResult(id, &handle, &size, &flags), ERR_OK);
  EXPECT_EQ(size, 4000u);
}

TEST_F(Channels, CloseNotificationAndDoubleClose) {
  start();
  RTS_UI16 h = open();
  ASSERT_EQ(deliver(close_notification(CHANNEL, 0x1234)), ERR_OK);
  EXPECT_EQ(app.errors(), (std::vector<RTS_RESULT>{0x1234}));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  // The client answers the controller's close with its own close, echoing the reason 0x1234.
  EXPECT_EQ(hex(Bytes(out[0].begin() + 8, out[0].end())), "23 01 34 12");
  EXPECT_EQ(NetClientCloseChannel(h), ERR_OK);
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  // The application's close then sends a further close with reason 0.
  EXPECT_EQ(hex(Bytes(out[0].begin() + 8, out[0].end())), "23 01 00 00");
  EXPECT_EQ(NetClientCloseChannel(h), ERR_FAILED);
  Bytes m = service(10);
  EXPECT_EQ(NetClientSend(h, m.data(), 10), ERR_FAILED);
  // Late packets for the closed channel are dropped.
  EXPECT_EQ(deliver(keepalive(CHANNEL)), ERR_FAILED);
}

TEST_F(Channels, OversizeMessagesAndBadMetaPackages) {
  start();
  RTS_UI16 h = open(1000);
  Bytes m = service(1001);
  // 1001 bytes exceed the 1000 granted.
  EXPECT_EQ(NetClientSend(h, m.data(), 1001), ERR_CHANNEL_MSG_TOO_BIG);
  Bytes bad = close_notification(CHANNEL, 5);
  // Flipping a bit in the CRC field makes the close package malformed.
  bad[5] ^= 1;
  EXPECT_EQ(deliver(bad), ERR_ROUTER_MALFORMED);
  EXPECT_EQ(deliver(hex("01")), ERR_ROUTER_MALFORMED);
  // An unknown package type is answered with ERR_FAILED, not a malformed error. None of these
  // packages reaches the application, and the channel still sends afterwards.
  EXPECT_EQ(deliver(hex("07 00 23 01")), ERR_FAILED);
  EXPECT_TRUE(app.errors().empty());
  EXPECT_EQ(NetClientSend(h, m.data(), 1000), ERR_OK);
}
}  // namespace
