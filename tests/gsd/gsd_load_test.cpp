// The loader: one file per load, nothing carried over, bad input handled without harm.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gsd_test_files.h"

namespace {

std::string read_fixture(const std::string& name) {
  // Binary mode passes every byte, carriage returns included, into the returned string.
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GsdLoad, SecondLoadKeepsNothingOfTheFirst) {
  gsd_device device;
  // A full fixture is loaded first so that modules and the other lists are filled, giving the
  // second load something to clear.
  ASSERT_TRUE(device.load(fixture_path("full_device.gsd").c_str()));
  ASSERT_FALSE(device.modules.empty());
  // "Foo = 1" is reported, and the Module line has no EndModule, so the text ends in a syntax
  // error.
  load_text_into(device, gsd_file("Foo = 1\nModel_Name = \"second\"\nModule = \"cut\" 1\n"));
  EXPECT_EQ(device.errors, (std::vector<std::string>{"ERROR in line 1 : 1", "ERROR in line 4 : syntax error, unexpected $end"}));
  // The second text has no Vendor_Name, so an empty value shows the first load's value was not
  // kept.
  EXPECT_EQ(device.vendor_name, "");
  EXPECT_EQ(device.model_name, "second");
  EXPECT_TRUE(device.modules.empty() && device.slots.empty() && device.prm_texts.empty() && device.tbase_dp.empty());
  EXPECT_TRUE(device.slave_sub_family.empty() && device.jokerblock.jokerblock_slot.empty());
  // The unfinished module stays in current_module and never reaches modules.
  EXPECT_EQ(device.current_module.name, "cut");

  // A third load without errors clears the error list, the model name and the half-built module.
  load_text_into(device, gsd_file("Vendor_Name = \"third\"\n"));
  EXPECT_TRUE(device.errors.empty());
  EXPECT_EQ(device.model_name, "");
  EXPECT_EQ(device.current_module.name, "");
}

TEST(GsdLoad, ScanStateOfAnAbandonedParseDoesNotReachTheNext) {
  // The first file stops while a sub-family is awaited, with a long rest still buffered.
  gsd_device device;
  // The 50000 ';' after the failing Slave_Family line, and the Vendor_Name line after them, are
  // still unread when the parse stops on the error.
  load_text_into(device, gsd_file("Slave_Family = 1@\"x\"\n") + std::string(50000, ';') + "\nVendor_Name=\"left over\"\n");
  ASSERT_EQ(device.errors.size(), 1u);
  load_text_into(device, gsd_file("Foo = 2\nModel_Name = \"m\"\n"));
  EXPECT_EQ(device.errors, (std::vector<std::string>{"ERROR in line 1 : 2"}));
  // An empty vendor shows that the rest left over from the first text was dropped rather than read
  // into the second load.
  EXPECT_EQ(device.vendor_name, "");
  EXPECT_EQ(device.model_name, "m");
}

TEST(GsdLoad, MissingFileLeavesTheRecordAsItWas) {
  gsd_device device;
  load_text_into(device, gsd_file("Vendor_Name = \"kept\"\nFoo = 1\n"));
  // load returns false for a path that does not open, and it leaves the record untouched,
  // including its one error.
  EXPECT_FALSE(device.load("/nonexistent/folder/device.gsd"));
  EXPECT_EQ(device.vendor_name, "kept");
  EXPECT_EQ(device.errors.size(), 1u);
}

TEST(GsdLoad, ReadFailureStopsTheLoadAndIsReported) {
  // A folder opens as a stream but cannot be read.
  gsd_device device;
  EXPECT_TRUE(device.load(std::filesystem::temp_directory_path().c_str()));
  EXPECT_EQ(device.errors, (std::vector<std::string>{"ERROR in line 0 : input in flex scanner failed"}));
  // The scanner is usable again at once.
  load_text_into(device, gsd_file("Vendor_Name = \"after\"\n"));
  EXPECT_TRUE(device.errors.empty());
  EXPECT_EQ(device.vendor_name, "after");
}

TEST(GsdLoad, UnknownCharactersAreNotEchoed) {
  // The flex default rule echoes unmatched input to standard output, so the captured output must
  // stay empty.
  testing::internal::CaptureStdout();
  const gsd_device device = load_text(gsd_file("Unknown words here ~ ` \\ \"\nVendor_Name = \"v\"\n"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(device.vendor_name, "v");
}

TEST(GsdLoad, ConcurrentLoadsEachGetTheirOwnFile) {
  std::vector<std::thread> threads;
  // Each thread counts only in its own slot, so no two threads write the same element.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::string name = "device " + std::to_string(t);
      gsd_temp_file file(gsd_file("Vendor_Name = \"" + name + "\"\n" + std::string(20000, ';') + "\nFoo = " + std::to_string(t) + "\n"));
      for (int i = 0; i < 20; ++i) {
        gsd_device device;
        device.load(file.path().c_str());
        if (device.vendor_name != name || device.errors != std::vector<std::string>{"ERROR in line 3 : " + std::to_string(t)})
          ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, (std::vector<int>{0, 0, 0, 0}));
}

// Bad input: every case must load without harm and leave a usable scanner behind.

TEST(GsdBadInput, EveryTruncationOfARealFile) {
  const std::string text = read_fixture("full_device.gsd");
  ASSERT_GT(text.size(), 1000u);
  // Steps of three cover cut points across the whole file, starting at size 0.
  for (std::size_t size = 0; size < text.size(); size += 3) {
    const gsd_device device = load_text(text.substr(0, size));
    // A cut file either still forms complete items or reports one syntax error at its end.
    EXPECT_LE(device.errors.size(), 1u) << size;
  }
}

TEST(GsdBadInput, RandomBytes) {
  // The fixed seed gives the same bytes on every run. Odd rounds start with the header line, so
  // the parser gets past it.
  std::mt19937 random(8);
  for (int round = 0; round < 200; ++round) {
    std::string text = round % 2 ? "#PROFIBUS_DP\n" : "";
    const std::size_t size = random() % 4000;
    for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(random() & 0xFF);
    gsd_device device;
    load_text_into(device, text);
  }
  // After all the rounds, a normal load must still work.
  EXPECT_EQ(load_text(gsd_file("Vendor_Name = \"ok\"\n")).vendor_name, "ok");
}

TEST(GsdBadInput, HugeLines) {
  // Each line below is 4 MiB long.
  const std::size_t huge = 4 * 1024 * 1024;
  // A string that never closes, a string that does, a run of unknown letters and a giant number.
  EXPECT_TRUE(load_text(gsd_file("Vendor_Name = \"" + std::string(huge, 'a') + "\n")).vendor_name.empty());
  // A closed string keeps every one of its huge characters.
  EXPECT_EQ(load_text(gsd_file("Vendor_Name = \"" + std::string(huge, 'a') + "\"\n")).vendor_name.size(), huge);
  EXPECT_EQ(load_text(gsd_file(std::string(huge, 'q') + "\nVendor_Name = \"v\"\n")).vendor_name, "v");
  // A number made of about four million nines loads without an error; its value is not checked.
  EXPECT_EQ(load_text(gsd_file("GSD_Revision = " + std::string(huge, '9') + "\n")).errors.size(), 0u);
  // The text after '@' becomes the first sub-family entry, in full.
  EXPECT_EQ(load_text(gsd_file("Slave_Family = 1@" + std::string(huge, 's') + "\n")).slave_sub_family[0].size(), huge);
}

TEST(GsdBadInput, EndlessBlocks) {
  std::string module = "Module = \"M\" 1\n";
  for (int i = 0; i < 20000; ++i) module += "Ext_User_Prm_Data_Const(" + std::to_string(i) + ") = 1,2,3\n";
  std::string texts = "PrmText = 1\n";
  for (int i = 0; i < 20000; ++i) texts += "Text(" + std::to_string(i) + ") = \"t\"\n";
  std::string octets = "User_Prm_Data = 1";
  for (int i = 0; i < 100000; ++i) octets += ",2";

  // With no EndModule, all 20000 entries stay in current_module, and the missing end is the one
  // error.
  gsd_device device = load_text(gsd_file(module));
  EXPECT_EQ(device.current_module.ext_user_prm_data_const.size(), 20000u);
  EXPECT_EQ(device.errors.size(), 1u);
  device = load_text(gsd_file(texts));
  EXPECT_EQ(device.current_prm_text.text.size(), 20000u);
  device = load_text(gsd_file(octets + "\n"));
  // One leading value plus 100000 ",2" items gives 100001 octets.
  EXPECT_EQ(device.user_prm_data.size(), 100001u);
  EXPECT_TRUE(device.errors.empty());
}

TEST(GsdBadInput, DeeplyNestedLookingInput) {
  // Blocks do not nest in this grammar: openers in a row end at the first one that does not fit.
  std::string text = "#PROFIBUS_DP\n";
  // Each round opens four blocks in a row, and only one error is expected for the whole text.
  for (int i = 0; i < 10000; ++i) text += "Module = \"M\" 1\nData_Area_Beg\nUnitDiagType = 1\nSlotDefinition\n";
  const gsd_device device = load_text(text);
  EXPECT_EQ(device.errors.size(), 1u);
}

}  // namespace
