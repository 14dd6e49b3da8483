#pragma once

#include "app/themes/FixedTheme.h"

namespace lv {

class DarkTheme final : public FixedTheme {
public:
    // Built on first use and kept for the life of the process.
    static const DarkTheme& shared();

private:
    DarkTheme();
};

} // namespace lv
