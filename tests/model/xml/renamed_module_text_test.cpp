/*
 * Tests renamed_module_text, which takes a module file's text and its repeated paths (split from a
 * space-separated string by parse_repeated_paths). It renames each child element of a path's
 * containers to the path's last part, so the schema sees one name. It reports wrong_root,
 * no_containers or no_root when the text does not fit the paths. The renamed text keeps offsets
 * back into the file, which are checked byte by byte, and it can leave out long runs in named free
 * attributes. position_map and map_position turn a line and column of the validated text into ones
 * of the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/xml/position_map.h"
#include "model/xml/renamed_module_text.h"
#include "model/xml/xml_preproc.h"

namespace {

struct rename_case {
    const char* label;
    const char* paths;
    const char* text;
    renamed_module_text::outcome result;
    // Compared only when the result is renamed; the other outcomes leave it empty here.
    const char* renamed;  // the text the schema sees (when renamed)
};

// The cases show that only element names change. Markup inside quotes, comments, CDATA,
// instructions and a DOCTYPE's internal subset stays as it is. An external identifier is blanked
// with spaces of the same length, with newlines kept, so later bytes keep their offsets.
const rename_case rename_cases[] = {
    {"numbered children", "m.hosts.host", "<m><hosts><host1 a=\"1\"/><!-- <host9> --><host2>x</host2></hosts></m>",
     renamed_module_text::renamed, "<m><hosts><host a=\"1\"/><!-- <host9> --><host>x</host></hosts></m>"},
    {"a later path sees the earlier names", "m.ports.port m.ports.port.links.link",
     "<m><ports><port1><links><link7/><l2></l2></links></port1><port2/></ports></m>", renamed_module_text::renamed,
     "<m><ports><port><links><link/><link></link></links></port><port/></ports></m>"},
    {"only the containers' children", "m.hosts.host",
     "<m><hosts><host1><host2/></host1></hosts><other><host3/></other></m>", renamed_module_text::renamed,
     "<m><hosts><host><host2/></host></hosts><other><host3/></other></m>"},
    {"markup in quotes, CDATA and instructions stays",
     "m.hosts.host", "<?xml version=\"1.0\"?>\n<m><hosts><h1 a='<h9>' b=\"x>y\"><![CDATA[<h8>]]><?pi <h7>?></h1></hosts></m>",
     renamed_module_text::renamed,
     "<?xml version=\"1.0\"?>\n<m><hosts><host a='<h9>' b=\"x>y\"><![CDATA[<h8>]]><?pi <h7>?></host></hosts></m>"},
    {"a DOCTYPE with an internal subset", "m.hosts.host",
     "<!DOCTYPE m [<!ENTITY e \"<h1>\"><!-- ']' -->]>\n<m><hosts><h1/></hosts></m>", renamed_module_text::renamed,
     "<!DOCTYPE m [<!ENTITY e \"<h1>\"><!-- ']' -->]>\n<m><hosts><host/></hosts></m>"},
    {"a DOCTYPE's external identifier is blanked", "m.hosts.host",
     "<!DOCTYPE m SYSTEM \"http://x/m.dtd\">\n<m><hosts><h1/></hosts></m>", renamed_module_text::renamed,
     "<!DOCTYPE m                        >\n<m><hosts><host/></hosts></m>"},
    {"also a public one over two lines", "m.hosts.host",
     "<!DOCTYPE m PUBLIC \"-//a\" \n 'b.dtd' [<!ENTITY e \"x\">]>\n<m><hosts/></m>", renamed_module_text::renamed,
     "<!DOCTYPE m               \n         [<!ENTITY e \"x\">]>\n<m><hosts/></m>"},
    {"a mismatched end tag keeps its name", "m.hosts.host", "<m><hosts><h1></h2></hosts></m>",
     renamed_module_text::renamed, "<m><hosts><host></h2></hosts></m>"},
    {"non-ASCII names", "m.hosts.host", "<m><hosts><h\xc3\xb4te/></hosts></m>", renamed_module_text::renamed,
     "<m><hosts><host/></hosts></m>"},
    {"no paths", "", "<other/>", renamed_module_text::renamed, "<other/>"},
    {"wrong root", "m.hosts.host", "<other><hosts/></other>", renamed_module_text::wrong_root, ""},
    {"no container", "m.hosts.host", "<m><log/></m>", renamed_module_text::no_containers, ""},
    {"an empty container still counts", "m.hosts.host", "<m><hosts/></m>", renamed_module_text::renamed,
     "<m><hosts/></m>"},
    {"a second path without containers", "m.ports.port m.ports.port.links.link", "<m><ports><p1/></ports></m>",
     renamed_module_text::no_containers, ""},
    {"a two-part path names the root as container", "m.host", "<m><h1/></m>", renamed_module_text::no_containers, ""},
    {"no element", "m.hosts.host", "<!-- nothing -->", renamed_module_text::no_root, ""},
    {"empty", "", "", renamed_module_text::no_root, ""},
    {"cut off inside a tag", "m.hosts.host", "<m><hosts><h1 a=\"", renamed_module_text::renamed,
     "<m><hosts><host a=\""},
};

TEST(RenamedModuleText, NumberedChildrenTakeTheirPathsName)
{
    for (const rename_case& c : rename_cases) {
        SCOPED_TRACE(c.label);
        // All the work is done in the constructor; result and text are only read afterwards.
        renamed_module_text renamed(c.text, parse_repeated_paths(c.paths));
        EXPECT_EQ(renamed.result(), c.result);
        if (c.result == renamed_module_text::renamed) {
            EXPECT_EQ(renamed.text(), c.renamed);
        }
    }
}

TEST(RenamedModuleText, OffsetsMapBackIntoTheFile)
{
    // "host12" becomes "host", two bytes shorter, and "h2" becomes "host", two bytes longer, so
    // offsets shift in both directions within one text.
    const std::string file = "<m><hosts><host12 a=\"1\"/><h2></h2></hosts></m>";
    renamed_module_text renamed(file, parse_repeated_paths("m.hosts.host"));
    ASSERT_EQ(renamed.text(), "<m><hosts><host a=\"1\"/><host></host></hosts></m>");
    const std::string& text = renamed.text();
    // Every byte outside a renamed name maps to the same byte of the file.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t f = renamed.file_offset(i);
        ASSERT_LT(f, file.size());
        // Only structural characters are compared, because bytes inside a renamed name have no
        // one-to-one counterpart in the file.
        if (text[i] == '<' || text[i] == '>' || text[i] == '"' || text[i] == '/') {
            EXPECT_EQ(file[f], text[i]) << i;
        }
    }
    EXPECT_EQ(renamed.file_offset(text.find(" a=")), file.find(" a="));
    // Two bytes past the start of "</host>" is the renamed name, which must map to the start of
    // "h2" in "</h2>".
    EXPECT_EQ(renamed.file_offset(text.find("</host>") + 2), file.find("</h2>") + 2);
    EXPECT_EQ(renamed.file_offset(text.size()), file.size());
}

// Only runs of ordinary characters of at least long_run bytes in double-quoted
// values of the free attributes go; references, markup and other attributes
// stay whole, and offsets after a run map to the file past it.
TEST(RenamedModuleText, LongRunsOfFreeValuesAreLeftOut)
{
    // A run of exactly long_run bytes; free3 gets one byte fewer and has to stay.
    const std::string run(renamed_module_text::long_run, 'r');
    const std::string file = "<m><hosts><host1 free=\"" + run + "&amp;" + run + "\n" + run + "x\" other=\"" + run +
                             "\" free2='" + run + "' free3=\"" + run.substr(1) + "\"/></hosts></m>";
    // The third argument names the attributes whose values may lose runs; other is not listed, so
    // its run stays.
    renamed_module_text renamed(file, parse_repeated_paths("m.hosts.host"), {"free", "free2", "free3"});
    ASSERT_EQ(renamed.result(), renamed_module_text::renamed);
    const std::string& text = renamed.text();
    // The first free value loses all three runs (the one before &amp;, the one between &amp; and
    // the newline, and run plus x) but keeps &amp; and the newline; free2 is single-quoted and
    // stays whole.
    EXPECT_EQ(text, "<m><hosts><host free=\"&amp;\n\" other=\"" + run + "\" free2='" + run + "' free3=\"" +
                        run.substr(1) + "\"/></hosts></m>");
    ASSERT_EQ(renamed.left_out().size(), 3u);
    const std::size_t value = file.find("free=\"") + 6;
    // The second run starts after the first run and the five bytes of "&amp;"; the third starts
    // after the second run and the newline, six bytes of markup in all.
    const std::size_t runs[] = {value, value + run.size() + 5, value + 2 * run.size() + 6};
    for (std::size_t r = 0; r < 3; ++r) {
        const left_out_run& left = renamed.left_out()[r];
        EXPECT_EQ(left.file_begin, runs[r]) << r;
        EXPECT_EQ(left.file_end - left.file_begin, r == 2 ? run.size() + 1 : run.size()) << r;
        // at is the text offset where a run was taken out; it maps to the file offset just past
        // that run.
        EXPECT_EQ(renamed.file_offset(left.at), left.file_end) << r;
    }
    EXPECT_EQ(renamed.file_offset(text.find("&amp;")), file.find("&amp;"));
    EXPECT_EQ(renamed.file_offset(text.find(" other")), file.find(" other"));
    EXPECT_EQ(renamed.file_offset(text.size()), file.size());
}

TEST(PositionMapping, WalksOnAcrossManyPositions)
{
    // One line, many tags: each position is found where the tag has it, and
    // asking again for an earlier one starts over rather than failing.
    std::string file;
    // Each file tag has two more spaces than its validated twin, so the '>' of tag i lies 2·(i+1)
    // bytes further on in the file.
    for (int i = 0; i < 2000; ++i)
        file += "<tag   a=\"" + std::to_string(i) + "\"/>";
    std::string validated;
    for (int i = 0; i < 2000; ++i)
        validated += "<tag a=\"" + std::to_string(i) + "\"/>";
    position_map map(validated, file);
    int line = 0;
    int column = 0;
    std::size_t at = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::size_t end = validated.find('>', at);
        // Positions are asked for in rising order, one per tag, so each lookup carries on from the
        // one before.
        ASSERT_TRUE(map.map(1, static_cast<int>(end) + 2, line, column));
        EXPECT_EQ(line, 1);
        EXPECT_EQ(column, static_cast<int>(file.find('>', file.find("\"" + std::to_string(i) + "\""))));
        at = end + 1;
    }
    // Asking for a column in the first tag after the walk has ended still succeeds; before any
    // shift, column 10 maps to itself.
    ASSERT_TRUE(map.map(1, 10, line, column));
    EXPECT_EQ(column, 10);
}

TEST(PositionMapping, BeforeTheFirstTagFails)
{
    int line = 0;
    int column = 0;
    // A position before the first tag fails, even when both texts are identical.
    EXPECT_FALSE(map_position("<a/>", "<a/>", 1, 1, line, column));
    EXPECT_FALSE(map_position("text <a/>", "text <a/>", 1, 3, line, column));
}

} // namespace
