#pragma once
// The TypeScript module through which the page reads the cells it shares with
// the tool and provider catalogues.
#include <string>

namespace tarnwick {

inline constexpr const char* kCatalogueCellsCommand =
    "cmake --build build --target catalogue-cells";

// The module's whole text, laid out as the front end's Prettier settings leave
// it, so that the committed file passes their check unchanged.
std::string catalogue_cells_module();

}  // namespace tarnwick
