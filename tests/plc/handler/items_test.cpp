// Item access of the handler over a connected V3 channel and the controller double's
// scripted application: the symbol list, one item by name (also inside unexpanded arrays),
// mapped addresses, expansion, the state checks, and the search by name.
#include <gtest/gtest.h>

#include <string>

#include "double_handler.h"
#include "symbol_script.h"

namespace {
class Items : public DoubleHandler {
 protected:
  void SetUp() override {
    DoubleHandler::SetUp();
    symbolscript::script(controller.symbols);
    // Flag 1 on the first child of App.GVL makes that symbol count as mapped, and the address
    // entry below is the text GetAddressOfMappedItem must return for it.
    controller.symbols.nodes["App.GVL"].second[0].flags = 1;  // counter is mapped
    controller.symbols.addresses["App.GVL.counter"] = "%ID12";
  }
  CPLCComBase* MakeChannel(PlcConfig* c, PlcDeviceDesc* d) override {
    auto* ch = new symbolscript::SymbolChannel(c, d, rt.logger, &controller);
    ch->options(true, false);
    return ch;
  }
};

TEST_F(Items, NothingWithoutAConnection) {
  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  PlcSymbolDesc one{};
  // Before Connect the handler is in neither state the pre-check allows, so each item call answers
  // RESULT_NOT_RUNNING and logs which check refused it.
  EXPECT_EQ(h->GetAllItems(&items, &count), RESULT_NOT_RUNNING);
  EXPECT_EQ(h->GetItem("App.GVL.counter", &one), RESULT_NOT_RUNNING);
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: <-GetItem() not in state STATE_RUNNING or STATE_PLC_NOT_CONNECTED_SYMBOLS_LOADED (PreCheck)"));
  EXPECT_EQ(h->EnterItemAccess(), RESULT_NOT_RUNNING);
  // Leaving without a successful enter still answers OK; the only sign of it is the log line.
  EXPECT_EQ(h->LeaveItemAccess(), RESULT_OK);
  EXPECT_TRUE(rt.has("[PLC1]: CZEVIzuduzu: <-LeaveItemAccess() called without an successfull enter before"));
}

TEST_F(Items, ItemsOfTheConnectedController) {
  ASSERT_EQ(h->Connect(0xFFFFFFFF, nullptr, 0), RESULT_OK);
  PlcSymbolDesc* items = nullptr;
  RTS_UI32 count = 0;
  EXPECT_EQ(h->GetAllItems(nullptr, nullptr), RESULT_INVALID_PARAMETER);
  ASSERT_EQ(h->GetAllItems(&items, &count), RESULT_OK);
  // The scripted symbol list holds more than ten entries, so a smaller count would mean entries
  // were lost.
  ASSERT_GT(count, 10u);
  // Names match without regard to case, an element of an array that was not expanded is found by
  // its index while that index is in range (temps[2] yes, temps[9] no), and a found item reports
  // its type text.
  struct Case {
    const char* name;
    ZEVIzuduzuResult result;
    const char* type;
  } cases[] = {{"App.GVL.counter", RESULT_OK, "DINT"},
               {"app.gvl.COUNTER", RESULT_OK, "DINT"},
               {"App.GVL.temps[2]", RESULT_OK, "REAL"},
               {"App.GVL.temps[9]", RESULT_NOT_FOUND, nullptr},
               {"App.GVL.nothing", RESULT_NOT_FOUND, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlcSymbolDesc one{};
    EXPECT_EQ(h->GetItem(c.name, &one), c.result);
    if (c.type) {
      EXPECT_STREQ(one.pszType, c.type);
    }
  }
  char address[16];
  EXPECT_EQ(h->GetAddressOfMappedItem("App.GVL.counter", address, sizeof address), RESULT_OK);
  EXPECT_STREQ(address, "%ID12");
  // A known but unmapped symbol is not an error: the answer is OK with an empty address.
  EXPECT_EQ(h->GetAddressOfMappedItem("App.GVL.flag", address, sizeof address), RESULT_OK);
  EXPECT_STREQ(address, "");
  // Four bytes cannot hold %ID12 with its terminator, which needs six, so the call refuses the
  // buffer instead of cutting the text.
  EXPECT_EQ(h->GetAddressOfMappedItem("App.GVL.counter", address, 4), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(h->GetAddressOfMappedItem("App.GVL.none", address, sizeof address), RESULT_NOT_FOUND);

  PlcSymbolDesc* expanded = nullptr;
  RTS_UI32 n = 0;
  ASSERT_EQ(h->ExpandItem("App.GVL.motor", &expanded, &n), RESULT_OK);
  // The scripted motor structure expands to seven entries; the list goes back through
  // ReleaseExpandedItems, and a second release of the same list fails.
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(h->ReleaseExpandedItems(expanded), RESULT_OK);
  EXPECT_EQ(h->ReleaseExpandedItems(expanded), RESULT_FAILED);
  // An unknown name leaves the output pointer null, so there is nothing to release.
  EXPECT_EQ(h->ExpandItem("App.GVL.none", &expanded, &n), 25);
  EXPECT_EQ(expanded, nullptr);

  // Enter calls nest: two enters are matched by two leaves, and each leave here answers OK.
  ASSERT_EQ(h->EnterItemAccess(), RESULT_OK);
  ASSERT_EQ(h->EnterItemAccess(), RESULT_OK);
  EXPECT_EQ(h->LeaveItemAccess(), RESULT_OK);
  EXPECT_EQ(h->LeaveItemAccess(), RESULT_OK);
  EXPECT_EQ(h->Disconnect(), RESULT_OK);
}

TEST_F(Items, FindItemIsALowerBoundSearchWithoutRegardToCase) {
  char a[] = "A.x", b[] = "b.Y", c[] = "C.z";
  PlcSymbolDesc items[3] = {};
  items[0].pszName = a;
  items[1].pszName = b;
  items[2].pszName = c;
  struct Case {
    const char* name;
    RTS_UI32 index;
  } cases[] = {{"a.X", 0}, {"B.y", 1}, {"c.Z", 2}, {"b", 3}, {"0", 3}, {"zz", 3}, {nullptr, 3}};
  // An exact match gives its index whatever the case; anything else, including a prefix such as b,
  // a name below or above every entry, or a null name, gives the count 3, meaning not found.
  for (const Case& k : cases) EXPECT_EQ(CZEVIzuduzu::FindItem(k.name, items, 3), k.index) << (k.name ? k.name : "null");
  // An empty list answers 0, which again equals its count.
  EXPECT_EQ(CZEVIzuduzu::FindItem("a.x", nullptr, 0), 0u);
}
}  // namespace
