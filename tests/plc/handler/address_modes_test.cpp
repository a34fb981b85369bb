// The two address modes of the V3 channel's variable lists against the controller double's
// scripted application: lists defined by interface and address instead of names, and writes
// by name that send back the address information the controller returned for a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ControllerDouble.h"
#include "symbol_script.h"
#include "test_channel.h"
#include "trace_logger.h"

namespace {
using plcdouble::Bytes;
using namespace symbolscript;

// Four bytes, low byte first: 0x100 becomes `{0x00, 0x01, 0x00, 0x00}`.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Builds the 20 bytes expected for an interface: its number in four bytes, then 16 bytes counting
// up from that number. For interface 1 these run 1, 2, ... 16.
Bytes identity(std::uint32_t iface) {
  Bytes b = le32(iface);
  for (std::uint32_t i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(iface + i));
  return b;
}

class AddressModes : public ::testing::Test {
 protected:
  // Starting from the scripted application, the GVL variables counter and motor get address bases
  // 0x100 and 0x200, and a new 11-byte `text` gets 0x400. The motor members pos and home are
  // placed at offsets 4 and 8, and the library variable at 0x300. `byAddress` lets the double
  // answer lists by (interface, base, offset); `text` and `%MW4` have no entry there.
  void SetUp() override {
    traced_config(config, "plc");
    channel = std::make_unique<SymbolChannel>(&config, nullptr, rt.logger, &controller);
    channel->Open();
    auto& s = controller.symbols;
    script(s);
    s.nodeListValue = 0x5EED;
    auto& gvl = s.nodes["App.GVL"].second;
    gvl[0].addressBase = 0x100;  // counter
    gvl[4].addressBase = 0x200;  // motor
    gvl.push_back(var("text", 16, 11, 1, 0));
    gvl.back().addressBase = 0x400;
    s.types[{1, 21}].elements[1].offset = 4;  // motor.pos
    s.types[{1, 21}].elements[2].offset = 8;  // motor.home
    s.nodes["Lib"].second[0].addressBase = 0x300;
    auto& v = controller.varlists;
    v.vars["App.GVL.counter"] = {8, le32(0x0C0C0C0C), 0, -1};
    v.vars["App.GVL.motor.speed"] = {14, le32(0x5EED5EED), 0, -1};
    v.vars["App.GVL.motor.pos"] = {26, le32(0x00020001), 0, -1};
    v.vars["Lib.q.a"] = {0, Bytes{1}, 0, -1};
    v.vars["App.GVL.text"] = {16, Bytes(11, 0), 0, -1};
    v.vars["%MW4"] = {6, Bytes{0, 0}, 0, -1};
    v.byAddress[{1, 0x100, 0}] = "App.GVL.counter";
    v.byAddress[{1, 0x200, 0}] = "App.GVL.motor.speed";
    v.byAddress[{1, 0x200, 4}] = "App.GVL.motor.pos";
    v.byAddress[{2, 0x300, 0}] = "Lib.q.a";
  }
  // Uses ASSERT, so it must stay a void function; a failed load ends only this helper, and the
  // caller goes on.
  void load() {
    ASSERT_EQ(channel->LoadSymbols(), 0);
    PlcSymbolDesc* list = nullptr;
    RTS_UI32 count = 0;
    ASSERT_EQ(channel->GetSymbols(&list, &count), 0);
  }
  // Picks the recorded requests of service group 9 with the given service number, in the order
  // they were sent.
  std::vector<plcdouble::Request> sent(std::uint16_t service) const {
    std::vector<plcdouble::Request> out;
    for (const auto& r : controller.requests)
      if (r.group == 9 && r.service == service) out.push_back(r);
    return out;
  }
  static std::vector<std::uint32_t> ids(const plcdouble::Request& r) {
    std::vector<std::uint32_t> out;
    for (const auto& t : r.tags) out.push_back(t.id);
    return out;
  }
  TraceRuntime rt;
  PlcConfig config;
  plcdouble::ControllerDouble controller;
  std::unique_ptr<SymbolChannel> channel;
};

TEST_F(AddressModes, ListsAreDefinedByInterfaceAndAddress) {
  channel->options(false, false, false, true);
  load();
  // Names are given in mixed case, such as `app.gvl.motor.POS`, and must still find their symbols.
  char a[] = "App.GVL.counter", b[] = "app.gvl.motor.POS", c[] = "Lib.q.a", d[] = "App.GVL.motor.speed";
  char* names[] = {a, b, c, d};
  RTS_I32 result = -7;
  auto* list = static_cast<PlcVarList3*>(channel->DefineVarList(names, 4, 0, 0, &result));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(result, 0);
  auto defs = sent(1);
  ASSERT_EQ(defs.size(), 1u);
  const auto& r = defs[0];
  // An interface goes before the first variable of it and again where the interface changes.
  ASSERT_EQ(ids(r), (std::vector<std::uint32_t>{19, 58, 24, 56, 65, 65, 56, 65, 56, 65}));
  EXPECT_EQ(r.tags[1].data, le32(0x5EED));
  EXPECT_EQ(r.tags[2].data, le32(4));
  EXPECT_EQ(r.tags[3].data, identity(1));
  EXPECT_EQ(r.tags[4].data, join({le32(0x100), le32(0), le32(4)}));
  EXPECT_EQ(r.tags[5].data, join({le32(0x200), le32(4), le32(4)}));
  EXPECT_EQ(r.tags[6].data, identity(2));
  EXPECT_EQ(r.tags[7].data, join({le32(0x300), le32(0), le32(1)}));
  EXPECT_EQ(r.tags[8].data, identity(1));
  EXPECT_EQ(r.tags[9].data, join({le32(0x200), le32(0), le32(4)}));
  // Every tag starts on a 4-byte boundary of its request.
  for (const auto& t : r.tags) EXPECT_EQ(t.offset % 4, 0u) << "tag " << t.id;
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0;
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(Bytes(values[1] + PLC_VALUE_HEADER, values[1] + PLC_VALUE_HEADER + 4), le32(0x00020001));
  EXPECT_EQ(values[2][PLC_VALUE_HEADER], 1);
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);

  // Requests too small for all: each starts with the interface of its first variable.
  channel = std::make_unique<SymbolChannel>(&config, nullptr, rt.logger, &controller, 96);
  channel->Open();
  channel->options(false, false, false, true);
  load();
  std::size_t first = sent(1).size();
  list = static_cast<PlcVarList3*>(channel->DefineVarList(names, 4, 0, 0, &result));
  ASSERT_NE(list, nullptr);
  defs = sent(1);
  ASSERT_GT(defs.size() - first, 1u);
  std::vector<Bytes> addressed;
  for (std::size_t i = first; i < defs.size(); ++i) {
    auto order = ids(defs[i]);
    auto at = std::find(order.begin(), order.end(), 65u);
    ASSERT_NE(at, order.end());
    EXPECT_EQ(*(at - 1), 56u) << "request " << i - first;
    for (const auto& t : defs[i].tags)
      if (t.id == 65) addressed.push_back(t.data);
  }
  // The four address tags are spread over several requests, but each variable is still addressed
  // exactly once.
  EXPECT_EQ(addressed.size(), 4u);
  ASSERT_EQ(channel->ReadVarList(list, &values, &count), 0);
  EXPECT_EQ(Bytes(values[3] + PLC_VALUE_HEADER, values[3] + PLC_VALUE_HEADER + 4), le32(0x5EED5EED));
  EXPECT_EQ(channel->DeleteVarList(list, 0), 0);

  // A name without an entry or an interface is refused before anything is sent.
  char none[] = "App.GVL.none";
  char* unknown[] = {a, none};
  std::size_t before = controller.requests.size();
  // `App.GVL.none` has neither an entry nor an interface, so the call fails with PLCCOM_FAILED,
  // and the request count shows nothing reached the controller.
  EXPECT_EQ(channel->DefineVarList(unknown, 2, 0, 0, &result), nullptr);
  EXPECT_EQ(result, PLCCOM_FAILED);
  EXPECT_EQ(controller.requests.size(), before);
}

TEST_F(AddressModes, WritesByNameSendBackTheAddressTheControllerReturned) {
  channel->recallAddresses(true);
  load();
  Bytes counter = le32(0x11111111), word = {0x34, 0x12};
  char text[] = "a text longer than the variable";
  RTS_UI8* values[] = {counter.data(), word.data(), reinterpret_cast<RTS_UI8*>(text)};
  char a[] = "App.GVL.counter", w[] = "%MW4", t[] = "App.GVL.text";
  char* names[] = {a, w, t};
  ASSERT_EQ(channel->WriteVars(names, 3, values, nullptr), 0);
  auto writes = sent(4);
  ASSERT_EQ(writes.size(), 1u);
  // On the first write nothing is known yet, so every variable goes by name: 33 with a name,
  // followed by 30 with the value. The value tag is the length followed by the bytes.
  EXPECT_EQ(ids(writes[0]), (std::vector<std::uint32_t>{19, 58, 33, 30, 33, 30, 33, 30}));
  EXPECT_EQ(writes[0].tags[0].data, le32(0x1000));
  EXPECT_EQ(writes[0].tags[1].data, le32(0x5EED));
  EXPECT_EQ(writes[0].tags[3].data, join({le32(4), counter}));
  // The text is cut to the 11-byte variable: ten characters and a closing NUL.
  EXPECT_EQ(controller.varlists.vars["App.GVL.text"].value,
            (Bytes{'a', ' ', 't', 'e', 'x', 't', ' ', 'l', 'o', 'n', 0}))
      << "a STRING ends inside its variable";

  const Bytes next = le32(0x22222222);
  std::copy(next.begin(), next.end(), counter.begin());
  ASSERT_EQ(channel->WriteVars(names, 3, values, nullptr), 0);
  writes = sent(4);
  ASSERT_EQ(writes.size(), 2u);
  // In the second write, counter and text go by 38, carrying the address information the
  // controller returned for their names. `%MW4` still goes by its name.
  EXPECT_EQ(ids(writes[1]), (std::vector<std::uint32_t>{19, 58, 38, 30, 33, 30, 38, 30}))
      << "the symbols go by their address, the direct address by its name";
  EXPECT_EQ(writes[1].tags[2].data, controller.varlists.addressInfo["App.GVL.counter"]);
  EXPECT_EQ(controller.varlists.vars["App.GVL.counter"].value, next);
  EXPECT_EQ(controller.varlists.vars["%MW4"].value, word);

  // Information too large to send back is not kept.
  controller.varlists.addressInfoPad = 4000;
  char s[] = "App.GVL.motor.speed";
  char* speed[] = {s};
  RTS_UI8* one[] = {counter.data()};
  ASSERT_EQ(channel->WriteVars(speed, 1, one, nullptr), 0);
  ASSERT_EQ(channel->WriteVars(speed, 1, one, nullptr), 0);
  EXPECT_EQ(ids(sent(4).back()), (std::vector<std::uint32_t>{19, 58, 33, 30}));

  // The addresses go with the symbols.
  ASSERT_EQ(channel->DeleteSymbols(), 0);
  load();
  ASSERT_EQ(channel->WriteVars(names, 1, values, nullptr), 0);
  EXPECT_EQ(ids(sent(4).back()), (std::vector<std::uint32_t>{19, 58, 33, 30}));
}
}  // namespace
