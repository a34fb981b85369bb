// The shared-memory block driver between processes (helper runtimes started beside the
// test) and, in this process, against channels the test writes by hand: address taking,
// a stale owner, the unread-block limit, broadcasts and hostile blocks.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SimChannelServer.h"
#include "SimController.h"
#include "SimEncoder.h"
#include "channel_fixture.h"
#include "net_fixture.h"
#include "plc/net/CmpChannelClient/CmpChannelClient.h"
#include "plc/net/CmpNameServiceClient/CmpNameServiceClient.h"
#include "plc/net/CmpRouter/CmpRouter.h"
#include "plc/runtime/CmpLog/CmpLog.h"
#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysShm/SysShm.h"

namespace {
std::string exe_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// A helper runtime in its own process.
class Node {
 public:
  Node(const std::string& base, int forced) {
    // The helper's own runtime folder goes into a folder of this test's, which goes with the
    // helper however it ended (a killed helper cannot remove its own).
    char pattern[] = "/tmp/brimlet-shm-node-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    scratch_ = pattern;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;  // no other helper may hold them
    std::string path = exe_dir() + "/plc_net_shm_node", forcedText = std::to_string(forced);
    // Made before the fork: the child only calls what is safe there.
    std::vector<std::string> settings{"TMPDIR=" + scratch_};
    for (char** entry = environ; *entry; ++entry)
      if (std::string(*entry).rfind("TMPDIR=", 0) != 0) settings.emplace_back(*entry);
    std::vector<char*> env;
    for (std::string& setting : settings) env.push_back(setting.data());
    env.push_back(nullptr);
    char* const args[] = {path.data(), const_cast<char*>(base.c_str()), forcedText.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execve(path.c_str(), args, env.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    char c;
    for (int i = 0; i < 100000 && read(stdout_, &c, 1) == 1; ++i) {
      said_ += c;
      if (said_.size() >= 4 && said_.compare(said_.size() - 4, 4, "end\n") == 0) break;
    }
  }
  ~Node() { stop(); }
  const std::string& said() const { return said_; }
  void stop() {
    if (pid_ > 0) {
      close(stdin_);
      close(stdout_);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!scratch_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_, ignored);
      scratch_.clear();
    }
  }
  void tell(char c) { ASSERT_EQ(write(stdin_, &c, 1), 1); }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    stop();
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string said_;
  std::string scratch_;
};

// Names unique to this run, and every object of them removed afterwards (a killed helper
// cannot remove its own).
struct BaseName {
  std::string name = "T" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  ~BaseName() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
      if (e.path().filename().string().find(name + "_") != std::string::npos) std::filesystem::remove(e.path(), ec);
  }
  static inline int counter = 0;
};

TEST(ShmProcesses, AddressesTheForcedAddressAndAStaleOwner) {
  BaseName base;
  Node a(base.name, -1);
  EXPECT_EQ(a.said(), "address 0\nend\n");
  Node b(base.name, -1);
  EXPECT_EQ(b.said(), "address 1\nend\n");
  Node c(base.name, 1);
  EXPECT_NE(c.said().find("failed\n"), std::string::npos) << c.said();
  EXPECT_NE(c.said().find("Allocating the receive channel failed\n"), std::string::npos) << c.said();
  EXPECT_NE(c.said().find("Local address was forced to <address>1</address>\n"), std::string::npos) << c.said();
  c.stop();
  // A killed owner leaves its channel marked taken; the next start takes the address over.
  a.kill_hard();
  Node d(base.name, 0);
  EXPECT_EQ(d.said(), "address 0\nend\n");
  // An owner that ended normally gave its address back.
  b.stop();
  Node e(base.name, 1);
  EXPECT_EQ(e.said(), "address 1\nend\n");
}

Bytes node_of(RTS_UI8 address) {
  BlkDrvAddress a{};
  a.length = 1;
  a.bytes[0] = address;
  NodeAddress n{};
  EXPECT_EQ(RouterCalculateNodeAddr(BDT_SHM, 8, &a, &n), ERR_OK);
  return Bytes(reinterpret_cast<RTS_UI8*>(n.words), reinterpret_cast<RTS_UI8*>(n.words) + 2 * n.length);
}

class ShmNode : public ::testing::Test {
 protected:
  void start() {
    HandlerLog::get().clear();
    rt = std::make_unique<NetRuntime>("[CmpBlkDrvShm]\nBaseName=" + base.name + "\n", true);
    ASSERT_EQ(RouterRegisterProtocolHandler(10, &record_handler), ERR_OK);
    LogSetFilter(nullptr, 0xFF);
    rt->finish();
    ASSERT_EQ(rt->load("CmpBlkDrvShm"), ERR_OK);
  }
  void TearDown() override { rt.reset(); }
  RTS_RESULT send(RTS_UI8 to, const Bytes& payload) {
    Bytes n = node_of(to);
    return RouterSend2(nullptr, 0, 0, RTS_UI32(n.size() / 2), n.data(), 10, 0, 1, payload.data(),
                       RTS_I32(payload.size()), 0);
  }
  // Maps a channel or the broadcast area of this run by hand.
  RTS_UI8* map(const std::string& name, RTS_SIZE size) {
    RTS_RESULT r = ERR_OK;
    RTS_SIZE s = size;
    RTS_HANDLE h = SysSharedMemoryCreate(name.c_str(), 0, &s, &r);
    handles.push_back(h);
    return static_cast<RTS_UI8*>(SysSharedMemoryGetPointer(h, &r));
  }
  void TearDownHandles() {
    for (RTS_HANDLE h : handles) SysSharedMemoryClose(h);
    handles.clear();
  }
  BaseName base;
  std::unique_ptr<NetRuntime> rt;
  std::vector<RTS_HANDLE> handles;
};

TEST_F(ShmNode, EchoThroughAnotherProcess) {
  Node peer(base.name, -1);
  ASSERT_EQ(peer.said(), "address 0\nend\n");
  start();
  EXPECT_TRUE(logged("Local address (BlkDrvShm) set to <address>1</address>"));
  ASSERT_EQ(send(0, hex("01 23 45")), ERR_OK);
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].payload), "01 23 45");
  EXPECT_TRUE(logged("Shared memory channel for sending to <address>0</address> created"));
  // The receive task fails once: logged and started anew, it reads the next block.
  ASSERT_NO_FATAL_FAILURE(
      fail_task_once("BlkDrvShm", "*EXCEPTION* <task>BlkDrvShm</task> <IP>0x0</IP> <BP>0x0</BP> <SP>0x0</SP>"));
  HandlerLog::get().clear();
  ASSERT_EQ(send(0, hex("45 67")), ERR_OK);
  ASSERT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); }));
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].payload), "45 67");
  // Nobody owns address 7.
  EXPECT_EQ(send(7, hex("01")), ERR_NOTINITIALIZED);
  rt.reset();
}

void put_block(RTS_UI8* b, RTS_UI16 length, RTS_UI8 sender, const Bytes& packet) {
  b[0] = RTS_UI8(length);
  b[1] = RTS_UI8(length >> 8);
  b[2] = sender;
  b[3] = 0;
  std::memcpy(b + 4, packet.data(), std::min<size_t>(packet.size(), 512));
}

TEST_F(ShmNode, HostileBlocksAndBroadcasts) {
  start();
  ASSERT_TRUE(logged("Local address (BlkDrvShm) set to <address>0</address>"));
  RTS_UI8* own = map("SHM" + base.name + "_0_0", 2596);
  ASSERT_NE(own, nullptr);
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE event = SysEventCreate(("EVT" + base.name + "_0_0").c_str(), &r);
  plcsim::RouterPacket p;
  p.protocol = 10;
  p.receiver = node_of(0);
  p.sender = node_of(7);
  p.payload = hex("99");
  Bytes good = plcsim::encode(p);
  struct Case {
    const char* name;
    RTS_UI16 length;
    RTS_UI8 sender;
    bool delivered;
    const char* logLine;
  } cases[] = {
      {"513 bytes", 513, 7, false, "Invalid receive block size detected (<size>513</size>); dropped"},
      {"65535 bytes", 0xFFFF, 7, false, "Invalid receive block size detected (<size>65535</size>); dropped"},
      {"empty", 0, 7, false, nullptr},
      {"from this node itself", RTS_UI16(good.size()), 0, false, nullptr},
      {"from node 7", RTS_UI16(good.size()), 7, true, nullptr},
  };
  for (const Case& c : cases) {
    HandlerLog::get().clear();
    put_block(own + 16, c.length, c.sender, good);
    __atomic_or_fetch(reinterpret_cast<RTS_UI32*>(own + 8), 1u, __ATOMIC_SEQ_CST);
    __atomic_or_fetch(reinterpret_cast<RTS_UI32*>(own + 12), 1u, __ATOMIC_SEQ_CST);
    SysEventSet(event);
    ASSERT_TRUE(eventually([&] { return (__atomic_load_n(reinterpret_cast<RTS_UI32*>(own + 12), __ATOMIC_SEQ_CST) & 1) == 0; }))
        << c.name;
    EXPECT_EQ(__atomic_load_n(reinterpret_cast<RTS_UI32*>(own + 8), __ATOMIC_SEQ_CST) & 1, 0u) << c.name;
    if (c.logLine) {
      EXPECT_TRUE(logged(c.logLine)) << c.name;
    }
    if (c.delivered) {
      EXPECT_TRUE(eventually([] { return !HandlerLog::get().seen().empty(); })) << c.name;
    } else {
      usleep(20000);
      EXPECT_TRUE(HandlerLog::get().seen().empty()) << c.name;
    }
  }
  SysEventDelete(event);

  // Broadcasts: one from node 7 and one that carries this node's own address.
  RTS_UI8* bc = map("BCSHM" + base.name + "__0", 2640);
  ASSERT_NE(bc, nullptr);
  HandlerLog::get().clear();
  put_block(bc + 60 + 516 * 1, RTS_UI16(good.size()), 7, good);
  put_block(bc + 60 + 516 * 2, RTS_UI16(good.size()), 0, good);
  auto* seq = reinterpret_cast<RTS_UI32*>(bc);
  __atomic_store_n(seq + 1 + 1, 1u, __ATOMIC_SEQ_CST);
  __atomic_store_n(seq + 1 + 2, 2u, __ATOMIC_SEQ_CST);
  __atomic_store_n(seq, 2u, __ATOMIC_SEQ_CST);
  rt->cycle(6);
  EXPECT_TRUE(HandlerLog::get().seen().empty());  // read on every 7th cycle only
  rt->cycle(1);
  ASSERT_EQ(HandlerLog::get().seen().size(), 1u);
  EXPECT_EQ(hex(HandlerLog::get().seen()[0].sender), hex(node_of(7)));

  TearDownHandles();
}

TEST_F(ShmNode, FiveUnreadBlocksThenBusy) {
  start();
  // A receiver at address 50 that owns and reads its channel, but never takes anything.
  RTS_UI8* ch = map("SHM" + base.name + "_50_0", 2596);
  ASSERT_NE(ch, nullptr);
  __atomic_store_n(reinterpret_cast<RTS_UI32*>(ch), 3u, __ATOMIC_SEQ_CST);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(send(50, Bytes{RTS_UI8(i)}), ERR_OK) << i;
  }
  auto* full = reinterpret_cast<RTS_UI32*>(ch + 12);
  auto* claimed = reinterpret_cast<RTS_UI32*>(ch + 8);
  EXPECT_EQ(__atomic_load_n(full, __ATOMIC_SEQ_CST), 0x1Fu);
  EXPECT_EQ(send(50, hex("05")), ERR_BUSY);
  EXPECT_TRUE(logged("All shared memory blocks are full, let the router try again later"));
  // Block 2 read: the next block goes there.
  __atomic_and_fetch(full, ~4u, __ATOMIC_SEQ_CST);
  __atomic_and_fetch(claimed, ~4u, __ATOMIC_SEQ_CST);
  ASSERT_EQ(send(50, hex("06")), ERR_OK);
  EXPECT_EQ(__atomic_load_n(full, __ATOMIC_SEQ_CST), 0x1Fu);
  TearDownHandles();
}
}  // namespace

namespace {
// A name-service request to everyone: the one kind of packet the router broadcasts.
RTS_RESULT broadcast(const Bytes& payload) {
  return RouterSend2(nullptr, 0, 0, 0, nullptr, ROUTER_PROT_NS_REQUEST, 0, 1, payload.data(),
                     RTS_I32(payload.size()), 1);
}

// This process as a router with the shared-memory net as its main net and a recorded
// subnet: a broadcast that arrives through shared memory travels on into the subnet.
TEST_F(ShmNode, BroadcastReachesTheOtherProcess) {
  Node peer(base.name, -1);
  ASSERT_EQ(peer.said(), "address 0\nend\n");
  FakeDriver::get().reset();
  rt = std::make_unique<NetRuntime>("[CmpRouter]\n0.MainNet=" + base.name.substr(0, 19) +
                                        "\n0.NumSubnets=1\n0.Subnet.0.Interface=sub0\n[CmpBlkDrvShm]\nBaseName=" +
                                        base.name + "\n",
                                    true);
  auto sub0 = FakeDriver::info("sub0", 8, hex("05"), BDT_UDP, 2);
  RTS_UI32 h = 0;
  ASSERT_EQ(RouterRegisterNetworkInterface2(&sub0, &h), ERR_OK);
  rt->finish();
  ASSERT_EQ(rt->load("CmpBlkDrvShm"), ERR_OK);
  ASSERT_TRUE(logged("Local address (BlkDrvShm) set to <address>1</address>"));
  RTS_UI8* bc = map("BCSHM" + base.name + "__0", 2640);
  ASSERT_NE(bc, nullptr);
  RTS_UI32 before = __atomic_load_n(reinterpret_cast<RTS_UI32*>(bc), __ATOMIC_SEQ_CST);
  peer.tell('b');
  ASSERT_TRUE(eventually([&] { return __atomic_load_n(reinterpret_cast<RTS_UI32*>(bc), __ATOMIC_SEQ_CST) > before; }));
  // Read on every 7th communication cycle.
  ASSERT_TRUE(eventually([&] {
    rt->cycle();
    for (const FakeDriver::Sent& s : FakeDriver::get().sent())
      if (s.packet.size() > 8 && s.packet[3] == ROUTER_PROT_NS_REQUEST) return true;
    return false;
  }));
  std::vector<FakeDriver::Sent> sent;
  for (const FakeDriver::Sent& s : FakeDriver::get().sent())
    if (s.packet.size() > 8 && s.packet[3] == ROUTER_PROT_NS_REQUEST) sent.push_back(s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].destination.empty());
  EXPECT_EQ(hex(Bytes(sent[0].packet.end() - 8, sent[0].packet.end())), "C2 02 04 00 11 22 33 44");
  TearDownHandles();
  rt.reset();
}

TEST_F(ShmNode, SixBroadcastsWithinFiftyMsOverwriteTheOldest) {
  start();
  RTS_UI8* bc = map("BCSHM" + base.name + "__0", 2640);
  ASSERT_NE(bc, nullptr);
  // A name-service scan is the first broadcast: its request lands in block 1.
  struct Ignore {
    static void answer(RTS_RESULT, NodeAddress, const NSNodeRecord*, RTS_UI16, RTS_UI8, void*, RTS_I32) {}
  };
  ASSERT_EQ(NSResolveAll3(0, nullptr, &Ignore::answer), ERR_OK);
  auto* words = reinterpret_cast<RTS_UI32*>(bc);
  EXPECT_EQ(__atomic_load_n(words, __ATOMIC_SEQ_CST), 1u);
  EXPECT_EQ(__atomic_load_n(words + 1 + 1, __ATOMIC_SEQ_CST), 1u);
  EXPECT_EQ(bc[60 + 516 + 4 + 3], ROUTER_PROT_NS_REQUEST);
  // The hand clock stands still: all six are written in the same millisecond.
  for (RTS_UI8 i = 2; i <= 5; ++i) ASSERT_EQ(broadcast(Bytes{0xC2, 0x02, 0x04, 0x00, i, 0, 0, 0}), ERR_OK) << int(i);
  auto warned = [] {
    for (const std::string& t : log_texts())
      if (t.rfind("Overwriting broadcast block after less than <timediff>50<timediff> ms, <oldTime>", 0) == 0) return true;
    return false;
  };
  EXPECT_FALSE(warned());
  ASSERT_EQ(broadcast(hex("C2 02 04 00 06 00 00 00")), ERR_OK);
  EXPECT_TRUE(warned());
  EXPECT_EQ(__atomic_load_n(words, __ATOMIC_SEQ_CST), 6u);
  EXPECT_EQ(__atomic_load_n(words + 1 + 1, __ATOMIC_SEQ_CST), 6u);  // block 6 mod 5 = 1 again
  // The router's packet in block 1 is now the sixth broadcast.
  RTS_UI16 length = RTS_UI16(bc[60 + 516] | bc[60 + 516 + 1] << 8);
  ASSERT_GE(length, 8);
  EXPECT_EQ(bc[60 + 516 + 4 + length - 4], 6);
  TearDownHandles();
}

// A name-service scan through shared memory: the test plays node 7, reads the request from
// the broadcast area, lets a simulated controller answer it and writes the answer into this
// node's receive channel.
TEST_F(ShmNode, NameServiceScanThroughSharedMemory) {
  start();
  RTS_UI8* bc = map("BCSHM" + base.name + "__0", 2640);
  RTS_UI8* own = map("SHM" + base.name + "_0_0", 2596);
  ASSERT_NE(bc, nullptr);
  ASSERT_NE(own, nullptr);
  struct Found {
    std::mutex mutex;
    std::vector<std::pair<RTS_RESULT, RTS_UI8>> calls;
    static void answer(RTS_RESULT result, NodeAddress, const NSNodeRecord* record, RTS_UI16, RTS_UI8 driverType,
                       void* user, RTS_I32) {
      auto* self = static_cast<Found*>(user);
      std::lock_guard lock(self->mutex);
      if (record) self->calls.emplace_back(result, driverType);
    }
    size_t count() {
      std::lock_guard lock(mutex);
      return calls.size();
    }
  } found;
  ASSERT_EQ(NSResolveAll3(0, &found, &Found::answer), ERR_OK);
  ASSERT_EQ(__atomic_load_n(reinterpret_cast<RTS_UI32*>(bc), __ATOMIC_SEQ_CST), 1u);
  const RTS_UI8* b = bc + 60 + 516;
  auto request = plcsim::decode(Bytes(b + 4, b + 4 + (b[0] | b[1] << 8)));
  ASSERT_TRUE(request);
  plcsim::Controller::Options o;
  o.address = {0x00, 0x07};
  plcsim::Controller controller(o);
  auto reply = controller.take({*request, 0, 0});
  ASSERT_TRUE(reply);
  put_block(own + 16, RTS_UI16(reply->size()), 7, *reply);
  __atomic_or_fetch(reinterpret_cast<RTS_UI32*>(own + 8), 1u, __ATOMIC_SEQ_CST);
  __atomic_or_fetch(reinterpret_cast<RTS_UI32*>(own + 12), 1u, __ATOMIC_SEQ_CST);
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE event = SysEventCreate(("EVT" + base.name + "_0_0").c_str(), &r);
  SysEventSet(event);
  EXPECT_TRUE(eventually([&] { return found.count() > 0; }));
  SysEventDelete(event);
  ASSERT_EQ(found.count(), 1u);
  EXPECT_EQ(found.calls[0].first, ERR_OK);
  EXPECT_EQ(found.calls[0].second, BDT_SHM);
  TearDownHandles();
}

// A channel through shared memory to a simulated controller that the test runs as node 7:
// a relay takes the blocks from node 7's receive channel to the controller and writes the
// controller's packets into this node's channel. The echo service answers byte for byte.
TEST_F(ShmNode, ChannelEchoThroughSharedMemory) {
  start();
  RTS_UI8* own = map("SHM" + base.name + "_0_0", 2596);
  RTS_UI8* seven = map("SHM" + base.name + "_7_0", 2596);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(seven, nullptr);
  auto at = [](RTS_UI8* base, size_t offset) { return reinterpret_cast<RTS_UI32*>(base + offset); };
  __atomic_store_n(at(seven, 0), 3u, __ATOMIC_SEQ_CST);  // taken and ready
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE event = SysEventCreate(("EVT" + base.name + "_0_0").c_str(), &r);
  RTS_HANDLE sevenEvent = SysEventCreate(("EVT" + base.name + "_7_0").c_str(), &r);
  plcsim::Controller::Options o;
  o.port = 21792;  // its datagram socket stays unused
  o.address = node_of(7);
  plcsim::Controller controller(o);
  RelayThread relay;
  {
    plcsim::ChannelServer server(controller, {});  // goes first: it stops the controller's thread
    controller.set_transport([&](const Bytes& wire, std::uint16_t) {
      for (int tries = 0; tries < 1000 && !relay.stopping(); ++tries) {
        for (RTS_UI32 i = 0; i < 5; ++i) {
          if (__atomic_fetch_or(at(own, 8), 1u << i, __ATOMIC_SEQ_CST) & (1u << i)) continue;
          put_block(own + 16 + 516 * i, RTS_UI16(wire.size()), 7, wire);
          __atomic_or_fetch(at(own, 12), 1u << i, __ATOMIC_SEQ_CST);
          SysEventSet(event);
          return true;
        }
        usleep(1000);
      }
      return false;
    });
    ASSERT_TRUE(controller.start());
    relay.start([&] {
      SysEventWait(sevenEvent, 10);
      for (RTS_UI32 i = 0; i < 5; ++i) {
        if (!(__atomic_load_n(at(seven, 12), __ATOMIC_SEQ_CST) & (1u << i))) continue;
        const RTS_UI8* b = seven + 16 + 516 * i;
        Bytes wire(b + 4, b + 4 + std::min(512, b[0] | b[1] << 8));
        __atomic_and_fetch(at(seven, 12), ~(1u << i), __ATOMIC_SEQ_CST);
        __atomic_and_fetch(at(seven, 8), ~(1u << i), __ATOMIC_SEQ_CST);
        if (auto p = plcsim::decode(wire)) controller.inject({*p, 0, 0});
      }
    });
    Bytes node = node_of(7);
    ASSERT_NO_FATAL_FAILURE(expect_channel_echo(node.data(), RTS_UI32(node.size() / 2), 3000));
    EXPECT_TRUE(eventually([&] { return server.echoed >= 1; }));
    relay.stop();
  }
  SysEventDelete(event);
  SysEventDelete(sevenEvent);
  TearDownHandles();
}
}  // namespace
