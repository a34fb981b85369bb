#pragma once
// Printing through the toolkit's printing framework into a PostScript file, without a
// dialog: begin is given the printer's context and answers the number of pages, page
// draws one page (numbered from 1) on it.
#include <functional>
#include <string>

class CDC;

bool print_to_file(const std::string& path, const std::string& title, const std::function<int(CDC&)>& begin,
                   const std::function<void(CDC&, int)>& page);
