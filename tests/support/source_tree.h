#pragma once
// Where the tests find their fixture files: the source tree the binary was
// built from, so a test runs the same from any folder, not only under CTest.
#include <string>

// The source tree compiled in when it still exists, else BRIMLET_SOURCE_DIR,
// else the current folder.
std::string source_tree();
