/*
 * Parses a few small documents, dumps them and prints their HTML; without expectations, it fails
 * only on a throw or crash.
 */
#include "lib/text/markdown/CMDocument.h"

#include <gtest/gtest.h>

using namespace lv;

TEST(CMSmoke, Dump)
{
    for (const char* t : {"# Title\nText", "> a\n*b*", "a ==b== c x^2^ H~2~O ~~s~~ $x+y$ `c`", "$$\nx^2\n$$\n", "Text[^n].\n\n[^n]: Note.", "```js title\ncode\n```\n_u_ *e*"}) {
        CMDocument doc(QString::fromUtf8(t));
        doc.dump();
        printf("%s\n", doc.renderHtml().toUtf8().constData());
    }
}
