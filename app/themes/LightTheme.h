#pragma once

#include "app/themes/FixedTheme.h"

namespace lv {

class LightTheme final : public FixedTheme {
public:
    // Built on first use and kept for the life of the process.
    static const LightTheme& shared();

private:
    LightTheme();
};

} // namespace lv
