/*
 * Looks up the fixture root on each call. A failing directory check fills error instead of
 * throwing, and the lookup falls through to the next choice.
 */
#include "support/source_tree.h"

#include <cstdlib>
#include <filesystem>

std::string source_tree()
{
    std::error_code error;
    if (std::filesystem::is_directory(BRIMLET_SOURCE_TREE, error))
        return BRIMLET_SOURCE_TREE;
    const char* dir = std::getenv("BRIMLET_SOURCE_DIR");
    return dir ? dir : ".";
}
