#pragma once

// The ANTLR runtime declares Lexer::emit, which Qt's "emit" keyword macro would
// rewrite: include the runtime through this header, before any generated one.
#pragma push_macro("emit")
#undef emit
#include <antlr4-runtime.h>
#pragma pop_macro("emit")
