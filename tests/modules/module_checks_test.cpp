// The open's up-front checks: every entry whose module will check its file
// gets a check, in file order; the modules made from the entries take them.
#include "modules_fixture.h"

namespace {

class module_checks_test : public modules_test {};

TEST_F(module_checks_test, entries_of_checked_families_get_their_checks_and_the_modules_take_them)
{
    folder_.write("m.xml", accepted_file("iec_104_m.new_module.xml"));
    folder_.write("line.xml", accepted_file("iec_101_m.new_module.xml"));
    folder_.write("s.xml", accepted_file("iec_104_s.new_module.xml"));
    folder_.write("f.txt", "$101=1;\n");
    std::vector<module_conf_entry> producers = {
        {"m", "iec_104_m.so;configs/m.xml"},    {"formulas", "calc_m.so;configs/f.txt"},
        {"unknown", "other_m.so;configs/m.xml"}, {"invalid", "iec_104_m.so"},
        {"line", "iec_101_m.so;configs/line.xml"},
    };
    std::vector<module_conf_entry> consumers = {{"s", "iec_104_s.so;configs/s.xml"}};
    start_module_checks(producers, consumers, 2);

    // Calculations read no XML; unknown and invalid entries make no module.
    const std::vector<module_conf_entry*> checked = {&producers[0], &producers[4], &consumers[0]};
    std::shared_ptr<file_checks> checks = producers[0].check.checks;
    ASSERT_NE(checks, nullptr);
    EXPECT_EQ(checks->size(), checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        EXPECT_EQ(checked[i]->check.checks, checks) << checked[i]->key;
        EXPECT_EQ(checked[i]->check.index, i) << checked[i]->key;
    }
    for (const module_conf_entry* entry : {&producers[1], &producers[2], &producers[3]})
        EXPECT_EQ(entry->check.checks, nullptr) << entry->key;

    std::vector<std::shared_ptr<module_c>> modules;
    for (module_conf_entry& entry : producers) {
        if (auto module = create_producer_module(entry))
            modules.push_back(module);
        entry.check = {};
    }
    for (module_conf_entry& entry : consumers) {
        if (auto module = create_consumer_module(entry))
            modules.push_back(module);
        entry.check = {};
    }
    EXPECT_EQ(modules.size(), 4u);
    // Every check was taken: no module holds on to them.
    EXPECT_EQ(checks.use_count(), 1);
    EXPECT_TRUE(shell_.errors.empty()) << shell_.errors.front();
}

} // namespace
