#pragma once
// One page's text in the reader's reading order, whole even where the page
// holds a U+0000.
#include <string>

namespace poppler {
class page;
}

namespace tarnwick {

// `slices` is what the document may still spend on reading parts of its pages
// again (each costs about one reading of the page); it goes down as they are
// read, and past it a word cut by a U+0000 keeps what came before that.
std::string page_text(const poppler::page& page, int& slices);

}  // namespace tarnwick
